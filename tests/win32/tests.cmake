# The Windows tests: the core's unit suites that hold on every platform, the Win32 platform
# suites, and the window end to end. They run under wine (CMAKE_CROSSCOMPILING_EMULATOR).

# Each test runs under wine through wine-run.sh rather than the toolchain's plain emulator.
# GoogleTest from Debian's own sources (package googletest), built with this toolchain.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The test programs are most of this build and their own speed does not matter: they are
# compiled without optimisation (the last -O wins). The code they test, the core and the
# platform libraries, is the optimised build that ships.
set(QUILLRUN_TEST_COMPILE_OPTIONS -O0)
foreach(lib gtest gmock gtest_main)
  set_property(TARGET ${lib} APPEND PROPERTY COMPILE_OPTIONS ${QUILLRUN_TEST_COMPILE_OPTIONS})
endforeach()

# Under wine a Linux path is reached through drive Z:.
set(QUILLRUN_WIN_SOURCE_DIR "Z:${PROJECT_SOURCE_DIR}")

# (shellquote is left out: it quotes for bash and checks the result with bash.)
set(QUILLRUN_PORTABLE_SUITES build_command config controller form layout output_pattern output_view
  record rows session tokenizer watch)
set(QUILLRUN_WIN_SUITES)
foreach(suite ${QUILLRUN_PORTABLE_SUITES})
  list(APPEND QUILLRUN_WIN_SUITES ${PROJECT_SOURCE_DIR}/tests/unit/${suite}_test.cpp)
endforeach()
file(GLOB QUILLRUN_WIN32_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
list(APPEND QUILLRUN_WIN_SUITES ${QUILLRUN_WIN32_TESTS})

# Programs the tests start for real.
add_executable(recorder ${CMAKE_CURRENT_LIST_DIR}/helpers/recorder.cpp ${CMAKE_BINARY_DIR}/manifest.rc)
target_compile_options(recorder PRIVATE ${QUILLRUN_TEST_COMPILE_OPTIONS})

foreach(src ${QUILLRUN_WIN_SUITES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${CMAKE_BINARY_DIR}/manifest.rc)
  target_link_libraries(${name} PRIVATE quillrun_platform gtest gmock gtest_main)
  target_compile_options(${name} PRIVATE ${QUILLRUN_TEST_COMPILE_OPTIONS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE QUILLRUN_SOURCE_DIR="${QUILLRUN_WIN_SOURCE_DIR}"
    QUILLRUN_TEST_DATA="${QUILLRUN_WIN_SOURCE_DIR}/tests/data" QUILLRUN_VERSION="${PROJECT_VERSION}")
  add_dependencies(${name} recorder)
  add_test(NAME ${name} COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 ENVIRONMENT "WINEDEBUG=-all"
    LABELS "win32;unit")
endforeach()

# A batch command's console is quillrun.exe's.
add_dependencies(launch_test quillrun)
# The command line's suite runs quillrun.exe and quillrun-cli.exe.
add_dependencies(cli_test quillrun quillrun-cli)
target_link_libraries(cli_test PRIVATE version)
# The window itself, driven in the test's process.
target_link_libraries(window_test PRIVATE quillrun_win32_window quillrun_cli)

# The window under Xvfb, clicked with xdotool, starting the recorder for real.
find_program(QUILLRUN_BASH bash)
add_test(NAME e2e_win32_window
  COMMAND ${QUILLRUN_BASH} ${CMAKE_CURRENT_LIST_DIR}/e2e_window.sh $<TARGET_FILE:quillrun>
          $<TARGET_FILE:recorder>)
set_tests_properties(e2e_win32_window PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77
  ENVIRONMENT "WINEDEBUG=-all" LABELS "win32;e2e")

# The installer: silent install, the shortcut opens the example's window, silent uninstall.
# Its window would come up over the end-to-end tests' clicks, hence the desktop lock.
if(TARGET installer)
  add_test(NAME win32_installer
    COMMAND ${QUILLRUN_BASH} ${CMAKE_CURRENT_LIST_DIR}/installer.sh ${QUILLRUN_SETUP})
  set_tests_properties(win32_installer PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "WINEDEBUG=-all" LABELS "win32;package" RESOURCE_LOCK desktop)
endif()

# Describes the window from outside for the scripts: places, texts, the focus.
add_executable(inspect ${CMAKE_CURRENT_LIST_DIR}/helpers/inspect.cpp ${CMAKE_BINARY_DIR}/manifest.rc)
target_link_libraries(inspect PRIVATE quillrun_platform)
target_link_options(inspect PRIVATE -municode)

# Keys typed on the display, and remembered values across two starts.
add_test(NAME e2e_win32_keys
  COMMAND ${QUILLRUN_BASH} ${CMAKE_CURRENT_LIST_DIR}/e2e_keys.sh $<TARGET_FILE:quillrun>
          $<TARGET_FILE:inspect>)
# The window at 96 and 192 DPI: it sets the prefix's DPI, which every other window would see.
add_test(NAME e2e_win32_dpi
  COMMAND ${QUILLRUN_BASH} ${CMAKE_CURRENT_LIST_DIR}/e2e_dpi.sh $<TARGET_FILE:quillrun>
          $<TARGET_FILE:inspect>)
set_tests_properties(e2e_win32_keys e2e_win32_dpi PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77
  ENVIRONMENT "WINEDEBUG=-all" LABELS "win32;e2e")
set_tests_properties(e2e_win32_dpi PROPERTIES RUN_SERIAL TRUE)
# Tests that activate windows and click or type into them take the desktop in turn, and so do
# those that open windows which would take the focus from them: balloons (the command line's
# --notify, the desktop's), a visible window, consoles.
set_tests_properties(window_test event_loop_test e2e_win32_window e2e_win32_keys cli_test
  desktop_test launch_test PROPERTIES RESOURCE_LOCK desktop)
