# Fuzz targets for the configuration reader and the file masks (tests/fuzz/fuzz_<name>.cpp).
# Every build replays the checked-in corpus (tests/fuzz/corpus/<name>/) through the same entry
# function. With QUILLRUN_FUZZ on and a compiler that has libFuzzer (clang), the fuzzers are
# built too and run for QUILLRUN_FUZZ_SECONDS each under the label "fuzz":
#   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQUILLRUN_FUZZ=ON
#   cmake --build build-fuzz --target fuzz_config fuzz_filemask && cd build-fuzz && ctest -L fuzz
set(QUILLRUN_FUZZ_TARGETS config filemask)
foreach(name ${QUILLRUN_FUZZ_TARGETS})
  add_executable(fuzz_replay_${name} fuzz/fuzz_${name}.cpp fuzz/replay.cpp)
  target_link_libraries(fuzz_replay_${name} PRIVATE quillrun_core)
  add_test(NAME fuzz_replay_${name}
    COMMAND fuzz_replay_${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_replay_${name} PROPERTIES ENVIRONMENT "${QUILLRUN_SAN_ENV}" TIMEOUT 300
    LABELS fuzz)
endforeach()

if(QUILLRUN_FUZZ)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
  ]] QUILLRUN_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT QUILLRUN_HAVE_LIBFUZZER)
    message(WARNING "QUILLRUN_FUZZ: ${CMAKE_CXX_COMPILER} has no libFuzzer (clang has); "
                    "the fuzzers are not built")
  else()
    set(QUILLRUN_FUZZ_SECONDS 30 CACHE STRING "How long each fuzzer runs under ctest -L fuzz")
    set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined)
    # The core again, instrumented for the fuzzer's coverage.
    add_library(quillrun_core_fuzz STATIC ${QUILLRUN_CORE_SOURCES})
    target_include_directories(quillrun_core_fuzz PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(quillrun_core_fuzz PRIVATE -fsanitize=fuzzer-no-link ${sanitizers})
    foreach(name ${QUILLRUN_FUZZ_TARGETS})
      add_executable(fuzz_${name} fuzz/fuzz_${name}.cpp)
      target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${sanitizers})
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${sanitizers})
      target_link_libraries(fuzz_${name} PRIVATE quillrun_core_fuzz)
      # New inputs go to the build tree; the checked-in corpus is only read.
      set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name})
      file(MAKE_DIRECTORY ${work}/corpus ${work}/artifacts)
      add_test(NAME fuzz_${name}
        COMMAND fuzz_${name} -max_total_time=${QUILLRUN_FUZZ_SECONDS} -max_len=4096
                -artifact_prefix=${work}/artifacts/ ${work}/corpus
                ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
      math(EXPR timeout "${QUILLRUN_FUZZ_SECONDS} + 120")
      set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout}
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
    endforeach()
  endif()
endif()
