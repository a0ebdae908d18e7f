# End-to-end tests: the built quillrun on a private Xvfb, clicked with xdotool, starting the
# recorder helper for real (tests/e2e/*.sh). A script exits 77 to skip when Xvfb or xdotool
# is missing.
find_program(QUILLRUN_BASH bash)
if(QUILLRUN_BASH AND TARGET quillrun AND TARGET recorder AND TARGET record_dump)
  file(GLOB E2E_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/*.sh)
  list(FILTER E2E_SCRIPTS EXCLUDE REGEX "/lib\\.sh$")
  foreach(script ${E2E_SCRIPTS})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_${name}
      COMMAND ${QUILLRUN_BASH} ${script} $<TARGET_FILE:quillrun> $<TARGET_FILE:recorder>
              $<TARGET_FILE:record_dump>)
    set_tests_properties(e2e_${name} PROPERTIES
      ENVIRONMENT "${QUILLRUN_SAN_ENV}" SKIP_RETURN_CODE 77 TIMEOUT 180 LABELS e2e)
  endforeach()
  # The same batches through a real terminal window per file.
  foreach(pair "batch_in_xterm=batch_no_terminal" "batch_jobs_failure_in_xterm=batch_jobs_failure")
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 script)
    add_test(NAME e2e_${name}
      COMMAND ${QUILLRUN_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${script}.sh
              $<TARGET_FILE:quillrun> $<TARGET_FILE:recorder> $<TARGET_FILE:record_dump>)
    set_tests_properties(e2e_${name} PROPERTIES
      ENVIRONMENT "${QUILLRUN_SAN_ENV};E2E_TERMINAL=xterm" SKIP_RETURN_CODE 77 TIMEOUT 180
      LABELS e2e)
  endforeach()
endif()
