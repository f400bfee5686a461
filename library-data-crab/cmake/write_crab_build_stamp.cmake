# Writes the build second and stamp header of the crab library; run at build time, each time the
# library is built. SOURCE_DATE_EPOCH fixes the instant for reproducible builds.
#   cmake -DTEMPLATE=<header.in> -DOUTPUT=<header> -P write_crab_build_stamp.cmake
string(TIMESTAMP CRAB_BUILD_SECOND "%s" UTC)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(crab_micro "000000")
  set(crab_seed $ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP crab_micro "%f" UTC)
  set(crab_seed "${CRAB_BUILD_SECOND}${crab_micro}")
endif()
# The stamp is the instant at the fixed offset +08:00.
math(EXPR crab_shifted "${CRAB_BUILD_SECOND} + 28800")
set(ENV{SOURCE_DATE_EPOCH} ${crab_shifted})
string(TIMESTAMP crab_wall "%Y-%m-%dT%H:%M:%S" UTC)
string(RANDOM LENGTH 4 RANDOM_SEED ${crab_seed}
       ALPHABET "aA0bB1cC2dD3eE4fF5gG6hH7iI8jJ9kKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ" crab_suffix)
set(CRAB_BUILD_STAMP "${crab_wall}.${crab_micro}+0800-${crab_suffix}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
