# The Windows build (included by the top-level CMakeLists.txt under a mingw-w64 toolchain):
# quillrun.exe, a Win32 window over the core, and the test programs that run under wine.

target_link_libraries(quillrun_platform PUBLIC user32 gdi32 comctl32 ole32 shell32 uuid)
set(QUILLRUN_WIN32_DIR ${CMAKE_CURRENT_LIST_DIR})

# Every program carries the manifest: UTF-8 narrow strings and the current common controls.
# The window's icon is made from the packaging PNGs.
set(QUILLRUN_ICON ${CMAKE_BINARY_DIR}/quillrun.ico)
set(QUILLRUN_ICON_PNGS
  ${PROJECT_SOURCE_DIR}/packaging/icons/quillrun-16.png ${PROJECT_SOURCE_DIR}/packaging/icons/quillrun-32.png
  ${PROJECT_SOURCE_DIR}/packaging/icons/quillrun-48.png ${PROJECT_SOURCE_DIR}/packaging/icons/quillrun-256.png)
find_program(QUILLRUN_ICOTOOL icotool REQUIRED)
add_custom_command(OUTPUT ${QUILLRUN_ICON}
  COMMAND ${QUILLRUN_ICOTOOL} -c -o ${QUILLRUN_ICON} ${QUILLRUN_ICON_PNGS}
  DEPENDS ${QUILLRUN_ICON_PNGS} VERBATIM)
set(QUILLRUN_MANIFEST ${QUILLRUN_WIN32_DIR}/quillrun.manifest)
file(WRITE ${CMAKE_BINARY_DIR}/manifest.rc "1 24 \"${QUILLRUN_MANIFEST}\"\n")
file(WRITE ${CMAKE_BINARY_DIR}/quillrun.rc
  "1 24 \"${QUILLRUN_MANIFEST}\"\n1 ICON \"${QUILLRUN_ICON}\"\n")
set_source_files_properties(${CMAKE_BINARY_DIR}/manifest.rc PROPERTIES
  OBJECT_DEPENDS ${QUILLRUN_MANIFEST})
set_source_files_properties(${CMAKE_BINARY_DIR}/quillrun.rc PROPERTIES
  OBJECT_DEPENDS "${QUILLRUN_MANIFEST};${QUILLRUN_ICON}")

# The window in a library of its own, which the window's tests drive too.
add_library(quillrun_win32_window STATIC ${QUILLRUN_WIN32_DIR}/Form.cpp)
target_link_libraries(quillrun_win32_window PUBLIC quillrun_platform)
add_executable(quillrun WIN32 ${QUILLRUN_WIN32_DIR}/Main.cpp ${CMAKE_BINARY_DIR}/quillrun.rc)
target_link_options(quillrun PRIVATE -municode -s)
target_link_libraries(quillrun PRIVATE quillrun_win32_window)
target_compile_definitions(quillrun PRIVATE QUILLRUN_VERSION="${PROJECT_VERSION}")

if(QUILLRUN_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests/win32/tests.cmake)
endif()

# The release archive: quillrun.exe, the Windows example configuration and a short README.
set(QUILLRUN_ZIP_NAME quillrun-${PROJECT_VERSION}-windows-x64)
configure_file(${QUILLRUN_WIN32_DIR}/README.txt ${CMAKE_BINARY_DIR}/zip/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/examples/windows/Quillrun.ini ${CMAKE_BINARY_DIR}/zip/Quillrun.ini
  COPYONLY)
find_program(QUILLRUN_ZIP zip)
add_custom_target(release-zip
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quillrun> ${CMAKE_BINARY_DIR}/zip/quillrun.exe
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/${QUILLRUN_ZIP_NAME}.zip
  COMMAND ${QUILLRUN_ZIP} -q -X -j ${CMAKE_BINARY_DIR}/${QUILLRUN_ZIP_NAME}.zip
          ${CMAKE_BINARY_DIR}/zip/quillrun.exe ${CMAKE_BINARY_DIR}/zip/Quillrun.ini
          ${CMAKE_BINARY_DIR}/zip/README.txt
  DEPENDS quillrun
  COMMENT "Packing ${QUILLRUN_ZIP_NAME}.zip" VERBATIM)
