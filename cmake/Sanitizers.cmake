# Sanitizer build (scripts/sanitize.sh): address and undefined behaviour, the first report ends
# the run.
option(VC_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VC_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
# Fuzz build (scripts/fuzz.sh, clang): our code carries libFuzzer's coverage and the same
# sanitizers; only the targets in tests/fuzz are meant to be built.
option(VC_FUZZ "Build the libFuzzer targets of tests/fuzz (clang)" OFF)
if(VC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VC_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
