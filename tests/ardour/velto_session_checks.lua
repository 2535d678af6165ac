-- Velto EQ in a real Ardour session, run by Ardour's headless Lua session tool on the dummy
-- back end. A tone script feeds the track, the EQ follows it, the master bus is exported to
-- float WAV files and measured here. Prints one line per check and, when all hold,
-- "ALL ARDOUR CHECKS PASSED". The work folder comes from VELTO_ARDOUR_WORK, the part to run
-- from VELTO_ARDOUR_PART: "first" (a new session, saved), "reopen" (the session "first" saved
-- in VELTO_ARDOUR_SAVED) or "mono".

io.stdout:setvbuf ("no")

local work = assert (os.getenv ("VELTO_ARDOUR_WORK"), "VELTO_ARDOUR_WORK is not set")
local part = assert (os.getenv ("VELTO_ARDOUR_PART"), "VELTO_ARDOUR_PART is not set")
local rate = 48000
local exportLength = 2 * rate
local presetId = "0c0a7f2e-8f7e-4c1b-b5d2-1f3c5a7e9b11"
local toneRms = 0.25 / math.sqrt (2)
local failures = 0

local function check (name, ok, detail)
	print (string.format ("%s %s: %s", ok and "PASS" or "FAIL", name, detail))
	if not ok then failures = failures + 1 end
end

-- Parameter indices and normalised values of the EQ as a host sees them.
local P = { enabled = 0, type = 1, frequency = 2, gain = 3, band2Gain = 11, linearPhase = 53, present = 202 }
local bellType = 0.0
local kHz1 = ((1000 - 20) / 19980) ^ 0.25
local function gainValue (dB) return (dB + 24) / 48 end

-- Reads a float WAV file: a table of channels, each a table of samples.
local function readWav (path)
	local f = assert (io.open (path, "rb"), "no export at " .. path)
	local bytes = f:read ("a")
	f:close ()
	assert (bytes:sub (1, 4) == "RIFF" and bytes:sub (9, 12) == "WAVE", path .. " is no WAV file")
	local pos, channels, bits, format = 13, nil, nil, nil

	while pos + 8 <= #bytes do
		local id, size = bytes:sub (pos, pos + 3), string.unpack ("<I4", bytes, pos + 4)
		local body = pos + 8

		if id == "fmt " then
			format, channels = string.unpack ("<I2I2", bytes, body)
			bits = string.unpack ("<I2", bytes, body + 14)
		elseif id == "data" then
			assert (channels and bits == 32 and (format == 3 or format == 0xFFFE), path .. " is not 32-bit float")
			local frames = size // (4 * channels)
			local out = {}
			for c = 1, channels do out[c] = {} end
			local p = body
			for i = 1, frames do
				for c = 1, channels do
					out[c][i], p = string.unpack ("<f", bytes, p)
				end
			end
			return out
		end

		pos = body + size + (size % 2)
	end

	error (path .. " has no data")
end

-- RMS over the second half of the export, after the filters have settled.
local function rms (samples)
	local sum, n = 0, 0
	for i = #samples // 2 + 1, #samples do
		sum = sum + samples[i] * samples[i]
		n = n + 1
	end
	return math.sqrt (sum / math.max (n, 1))
end

local function dB (ratio) return 20 * math.log (ratio, 10) end

local exportCount = 0

local function export (label)
	exportCount = exportCount + 1
	local name = string.format ("%02d-%s", exportCount, label)
	local e = Session:simple_export ()
	e:set_folder (work .. "/exports")
	e:set_name (name)
	e:set_range (0, exportLength)
	assert (e:set_preset (presetId), "export preset " .. presetId .. " not found")
	assert (e:check_outputs (), "master bus has no outputs to export")
	assert (e:run_export (), "export " .. name .. " failed")
	-- The preset names every file "export"; each is kept under its own name for a look later.
	local path = work .. "/exports/" .. name .. ".wav"
	assert (os.rename (work .. "/exports/export.wav", path), "no export.wav from export " .. name)
	return readWav (path)
end

local function setParam (eq, index, value)
	assert (ARDOUR.LuaAPI.set_processor_param (eq, index, value), "cannot set parameter " .. index)
end

local function getParam (eq, index)
	return ARDOUR.LuaAPI.get_processor_param (eq, index)
end

local function setBell (eq, gainDb)
	setParam (eq, P.present, 1)
	setParam (eq, P.enabled, 1)
	setParam (eq, P.type, bellType)
	setParam (eq, P.frequency, kHz1)
	setParam (eq, P.gain, gainValue (gainDb))
end

local function findEq (track)
	local eq = track:nth_plugin (1)
	assert (not eq:isnil () and eq:display_name () == "Velto EQ", "no Velto EQ after the tone on " .. track:name ())
	return eq
end

local function addTrack (name, inputs, strictIo)
	local tracks = Session:new_audio_track (inputs, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	assert (tracks:size () == 1, "cannot make track " .. name)
	-- By name, not tracks:front (): that is a reference into the list, left dangling once the
	-- garbage collector takes the list.
	local track = Session:route_by_name (name):to_track ()
	assert (not track:isnil (), "no track " .. name)
	track:set_strict_io (strictIo)

	local tone = ARDOUR.LuaAPI.new_luaproc (Session, "Velto Test Tone")
	assert (not tone:isnil (), "the tone script was not found in ARDOUR_DATA_PATH")
	assert (track:add_processor_by_index (tone, 0, nil, true) == 0, "cannot add the tone to " .. name)

	local eq = ARDOUR.LuaAPI.new_plugin (Session, "Velto EQ", ARDOUR.PluginType.VST3, "")
	assert (not eq:isnil (), "Ardour found no Velto EQ (VST3_PATH and the scanner's cache)")
	assert (track:add_processor_by_index (eq, 1, nil, true) == 0, "cannot add the EQ to " .. name)
	return track, eq
end

-- Gain of the EQ at 1 kHz on each master channel: an export with the bell at +6 dB against
-- one with the bell at 0 dB. The reference itself must carry the tone (no silence).
local function measureBell (label, eq, expectDb)
	setBell (eq, 0)
	local reference = export (label .. "-flat")
	setBell (eq, expectDb)
	local boosted = export (label .. "-bell")

	for c = 1, 2 do
		local ref, out = rms (reference[c]), rms (boosted[c])
		check (string.format ("%s reference carries the tone, channel %d", label, c),
		       ref > toneRms * 10 ^ (-4 / 20) and ref < toneRms * 10 ^ (0.5 / 20),
		       string.format ("%.2f dB against the tone", dB (ref / toneRms)))
		local gain = ref > 0 and dB (out / ref) or -math.huge
		check (string.format ("%s bell at 1 kHz, channel %d", label, c), math.abs (gain - expectDb) <= 0.1,
		       string.format ("%+.3f dB", gain))
	end

	return boosted
end

-- Polls for an event Ardour gives no signal of to Lua; the ceiling only guards against a hang.
local function waitFor (ceilingSeconds, condition)
	local waited = 0
	while not condition () do
		if waited >= ceilingSeconds * 1000 then return false end
		ARDOUR.LuaAPI.usleep (20000)
		waited = waited + 20
	end
	return true
end

-- The session --------------------------------------------------------------------------------
ARDOUR.config ():set_hide_dummy_backend (false)
assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy back end")
AudioEngine:set_sample_rate (rate)
AudioEngine:set_buffer_size (1024)
assert (AudioEngine:start (false) == 0, "the dummy back end did not start")

-- Ardour's plug-in list is read from the scanner's cache the first time it is asked for.
for _ in ARDOUR.LuaAPI.list_plugins ():iter () do end

-- Each session's objects live in a function of their own and are collected before the session
-- closes: a track or plug-in the Lua state still held would be freed after its session.
local function closeSession ()
	collectgarbage ("collect")
	close_session ()
end

-- The second main input pin of an EQ left unconnected, or all connected again.
local function routePins (insert, pins)
	local map = ARDOUR.ChanMapping ()
	for pin = 0, pins - 1 do map:set (ARDOUR.DataType ("audio"), pin, pin) end
	assert (insert:set_input_map (0, map) ~= false, "cannot route the EQ's pins")
end

-- Every session holds one track and every part runs in a process of its own: Ardour 7.3's Lua
-- tool corrupts its heap in its export code within a few exports of a session with two tracks or
-- with a mono track, whether the EQ is in them or not, and now and then with one stereo track.

-- A new session with a stereo track, an unconnected pin; returns the export and the values
-- just before saving.
local function firstSession ()
	local stereo, stereoEq = addTrack ("Stereo", 2, false)

	check ("parameters listed", stereoEq:to_insert ():plugin (0):parameter_count () == 371,
	       tostring (stereoEq:to_insert ():plugin (0):parameter_count ()))

	measureBell ("stereo", stereoEq, 6)

	setBell (stereoEq, 0)
	local reference = export ("unconnected-flat")
	local insert = stereoEq:to_insert ()
	routePins (insert, 1)
	setBell (stereoEq, 6)
	local out = export ("unconnected-bell")
	local gain = dB (rms (out[1]) / rms (reference[1]))
	check ("unconnected second input, first channel bell", math.abs (gain - 6) <= 0.1, string.format ("%+.3f dB", gain))
	routePins (insert, 2)

	setBell (stereoEq, 6)
	setParam (stereoEq, P.band2Gain, gainValue (-3.5)) -- away from its default too, on its own step
	-- The new values reach the EQ, and its smoothing ends, within this export; the next one
	-- starts from settled settings, as the reopened session will.
	export ("settle")
	local before = export ("before-save")
	local values = {}
	for i = 0, 370 do values[i] = getParam (stereoEq, i) end

	Session:save_state ("", false, false, false, false, false)
	return before, values
end

-- A session of its own with a mono track in strict I/O (Ardour's default for a new track).
local function monoSession ()
	local _, monoEq = addTrack ("Mono", 1, true)
	measureBell ("mono-strict-io", monoEq, 6)
end

-- The saved session reopened: every value and the audio stay; then linear phase.
local function reopenedSession (before, values)
	local reopened = Session:route_by_name ("Stereo"):to_track ()
	assert (not reopened:isnil (), "no Stereo track after reopening")
	local reopenedEq = findEq (reopened)

	local changed, firstChanged, largestChange = 0, nil, 0
	for i = 0, 370 do
		local v = getParam (reopenedEq, i)
		largestChange = math.max (largestChange, math.abs (v - values[i]))
		if math.abs (v - values[i]) > 1e-6 then
			changed = changed + 1
			firstChanged = firstChanged or string.format ("parameter %d: %.9g, saved %.9g", i, v, values[i])
		end
	end
	check ("reopened session keeps all 371 values", changed == 0,
	       firstChanged or string.format ("largest difference %g", largestChange))

	-- The EQ glides to loaded settings as it does to new ones; compared once it has arrived.
	export ("settle-reopened")
	local after = export ("after-reopen")
	local largest = 0
	for c = 1, 2 do
		for i = 1, math.min (#before[c], #after[c]) do
			largest = math.max (largest, math.abs (before[c][i] - after[c][i]))
		end
	end
	check ("reopened session gives the same audio", #before[1] == #after[1] and largest <= 1e-6,
	       string.format ("largest difference %g over %d samples", largest, #after[1]))

	-- Linear phase: Ardour's latency compensation follows the EQ's reported latency.
	setParam (reopenedEq, P.linearPhase, 1)
	local followed = waitFor (60, function () return reopenedEq:signal_latency () == 5120 end)
	check ("linear-phase latency seen by Ardour", followed, tostring (reopenedEq:signal_latency ()) .. " samples")
end

-- What "first" leaves for "reopen": the values just before saving, one a line, and the export.
local function writeValues (path, values)
	local f = assert (io.open (path, "w"))
	for i = 0, 370 do f:write (string.format ("%.17g\n", values[i])) end
	f:close ()
end

local function readValues (path)
	local values, i = {}, 0
	for line in io.lines (path) do
		values[i] = tonumber (line)
		i = i + 1
	end
	assert (i == 371, "saved values in " .. path .. ": " .. i)
	return values
end

if part == "first" then
	assert (create_session (work .. "/session", "velto", rate), "cannot create the session")
	local before, values = firstSession ()
	closeSession ()
	writeValues (work .. "/values.txt", values)
	assert (os.rename (work .. "/exports/" .. string.format ("%02d-before-save", exportCount) .. ".wav",
	                   work .. "/before.wav"), "no export before saving")
elseif part == "reopen" then
	local saved = assert (os.getenv ("VELTO_ARDOUR_SAVED"), "VELTO_ARDOUR_SAVED is not set")
	assert (load_session (saved .. "/session", "velto"), "cannot reopen the session")
	reopenedSession (readWav (saved .. "/before.wav"), readValues (saved .. "/values.txt"))
	closeSession ()
elseif part == "mono" then
	assert (create_session (work .. "/session", "velto-mono", rate), "cannot create the mono session")
	monoSession ()
	closeSession ()
else
	error ("unknown part " .. part)
end

if failures == 0 then
	print ("ALL ARDOUR CHECKS PASSED")
else
	print (string.format ("%d ARDOUR CHECKS FAILED", failures))
end
