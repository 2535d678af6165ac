# cmake -P EmbedText.cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=...
# Writes a header holding the bytes of INPUT as `constexpr unsigned char SYMBOL[]`, with a
# NUL after the last byte (not counted in SYMBOL_size).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}; do not edit.\n#pragma once\n\n"
    "inline constexpr unsigned char ${SYMBOL}[] = { ${bytes}0x00 };\n"
    "inline constexpr int ${SYMBOL}_size = ${size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
