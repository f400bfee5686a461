# Writes the build-stamp schema file for the target being built: a copy of the tree's file in
# which that target's two stamps are fresh time ids (UTC time with microseconds, "-" and four
# random letters or digits). The other targets keep the stamps the tree holds. A target without
# stamp fields gets the file unchanged.
#   cmake -DSOURCE=<tree file> -DOUTPUT=<stamped file> -DTARGET_TRIPLE=<triple> -P write_build_stamps.cmake
file(READ "${SOURCE}" schema_text)
string(REPLACE "-" "_" target_field "${TARGET_TRIPLE}")
string(TIMESTAMP now "%Y-%m-%dT%H:%M:%S.%f+0000" UTC)
set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
foreach(kind proto binary)
  string(RANDOM LENGTH 4 ALPHABET "${alphabet}" suffix)
  string(REGEX REPLACE "(${kind}_time_stamp_${target_field} = [0-9]+ \\[default = \")[^\"]*\""
         "\\1${now}-${suffix}\"" schema_text "${schema_text}")
endforeach()
file(WRITE "${OUTPUT}" "${schema_text}")
