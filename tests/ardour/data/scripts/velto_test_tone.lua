ardour {
	["type"]    = "dsp",
	name        = "Velto Test Tone",
	category    = "Utility",
	license     = "MIT",
	author      = "Velto Audio",
	description = [[A 1 kHz sine at -12 dBFS on every output, replacing the input, while the transport rolls; silence when it stands. Its phase follows the transport, so two exports of one range get the same signal.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

local rate = 48000
local samples = {}

function dsp_init (r)
	rate = r
end

function dsp_run (ins, outs, n_samples)
	local rolling = Session:transport_rolling ()
	local start = Session:transport_sample ()
	local step = 2 * math.pi * 1000 / rate

	for s = 1, n_samples do
		-- A whole number of periods fits in a second: the phase wraps there exactly.
		samples[s] = rolling and 0.25 * math.sin (step * ((start + s - 1) % rate)) or 0
	end

	for c = 1, #outs do
		outs[c]:set_table (samples, n_samples)
	end
end
