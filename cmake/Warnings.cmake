# Project-wide compile flags: warnings, sanitizers, fuzzing instrumentation.
add_library(quorvel_flags INTERFACE)
target_compile_options(quorvel_flags INTERFACE -Wall -Wextra)
if(QUORVEL_WERROR)
  # g++ 12 reports these at -O2 for correct standard-library code (inlined memmove/memcpy paths); they
  # stay visible as warnings but do not fail the build.
  target_compile_options(quorvel_flags INTERFACE -Werror
    -Wno-error=array-bounds -Wno-error=restrict -Wno-error=stringop-overflow -Wno-error=stringop-overread
    -Wno-error=maybe-uninitialized -Wno-error=free-nonheap-object)
endif()
if(QUORVEL_SANITIZE OR QUORVEL_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUORVEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # g++ warns that the fences inside Boost.Asio are not seen by the sanitizer; the host code is not what
  # this build checks.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
endif()
if(QUORVEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
