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
# The manifest and the version resource carry the project's version (four numbers there).
set(QUILLRUN_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
string(REPLACE "." "," QUILLRUN_VERSION_COMMAS "${QUILLRUN_VERSION_QUAD}")
set(QUILLRUN_MANIFEST ${CMAKE_BINARY_DIR}/quillrun.manifest)
configure_file(${QUILLRUN_WIN32_DIR}/quillrun.manifest ${QUILLRUN_MANIFEST} @ONLY)
configure_file(${QUILLRUN_WIN32_DIR}/version.rc.in ${CMAKE_BINARY_DIR}/version.rc @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/manifest.rc "1 24 \"${QUILLRUN_MANIFEST}\"\n")
file(WRITE ${CMAKE_BINARY_DIR}/quillrun.rc
  "1 24 \"${QUILLRUN_MANIFEST}\"\n1 ICON \"${QUILLRUN_ICON}\"\n#include \"version.rc\"\n")
set_source_files_properties(${CMAKE_BINARY_DIR}/manifest.rc PROPERTIES
  OBJECT_DEPENDS ${QUILLRUN_MANIFEST})
set_source_files_properties(${CMAKE_BINARY_DIR}/quillrun.rc PROPERTIES
  OBJECT_DEPENDS "${QUILLRUN_MANIFEST};${QUILLRUN_ICON};${CMAKE_BINARY_DIR}/version.rc")

# The window in a library of its own, which the window's tests drive too.
add_library(quillrun_win32_window STATIC ${QUILLRUN_WIN32_DIR}/Form.cpp
  ${QUILLRUN_WIN32_DIR}/OutputView.cpp)
target_link_libraries(quillrun_win32_window PUBLIC quillrun_platform)
set(QUILLRUN_WIN32_SOURCES ${QUILLRUN_WIN32_DIR}/Main.cpp ${QUILLRUN_WIN32_DIR}/CommandLineMain.cpp)
add_executable(quillrun WIN32 ${QUILLRUN_WIN32_SOURCES} ${CMAKE_BINARY_DIR}/quillrun.rc)
target_link_options(quillrun PRIVATE -municode -s)
target_link_libraries(quillrun PRIVATE quillrun_win32_window quillrun_cli)
target_compile_definitions(quillrun PRIVATE QUILLRUN_VERSION="${PROJECT_VERSION}")
# The same program as a console program, for scripts: cmd waits for it and sets ERRORLEVEL, and
# --run's commands share its console (CommandLineMain.cpp says why quillrun.exe cannot do both).
add_executable(quillrun-cli ${QUILLRUN_WIN32_SOURCES} ${CMAKE_BINARY_DIR}/quillrun.rc)
target_link_options(quillrun-cli PRIVATE -municode -s)
target_link_libraries(quillrun-cli PRIVATE quillrun_win32_window quillrun_cli)
target_compile_definitions(quillrun-cli PRIVATE QUILLRUN_VERSION="${PROJECT_VERSION}")


# The release archive: quillrun.exe, the Windows example configuration and a short README.
set(QUILLRUN_ZIP_NAME quillrun-${PROJECT_VERSION}-windows-x64)
configure_file(${QUILLRUN_WIN32_DIR}/README.txt ${CMAKE_BINARY_DIR}/zip/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/examples/windows/Quillrun.ini ${CMAKE_BINARY_DIR}/zip/Quillrun.ini
  COPYONLY)
find_program(QUILLRUN_ZIP zip)
add_custom_target(release-zip
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quillrun> ${CMAKE_BINARY_DIR}/zip/quillrun.exe
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quillrun-cli> ${CMAKE_BINARY_DIR}/zip/quillrun-cli.exe
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/${QUILLRUN_ZIP_NAME}.zip
  COMMAND ${QUILLRUN_ZIP} -q -X -j ${CMAKE_BINARY_DIR}/${QUILLRUN_ZIP_NAME}.zip
          ${CMAKE_BINARY_DIR}/zip/quillrun.exe ${CMAKE_BINARY_DIR}/zip/quillrun-cli.exe
          ${CMAKE_BINARY_DIR}/zip/Quillrun.ini
          ${CMAKE_BINARY_DIR}/zip/README.txt
  DEPENDS quillrun quillrun-cli
  COMMENT "Packing ${QUILLRUN_ZIP_NAME}.zip" VERBATIM)

# The installer (NSIS, 64-bit): the same four files in Program Files\Quillrun, a Start-menu
# shortcut that opens the example, and an uninstall entry. Built with everything else when
# makensis is there (Debian package nsis).
find_program(QUILLRUN_MAKENSIS makensis)
set(QUILLRUN_SETUP ${CMAKE_BINARY_DIR}/${QUILLRUN_ZIP_NAME}-setup.exe)
set(QUILLRUN_NSI ${PROJECT_SOURCE_DIR}/packaging/windows/quillrun.nsi)
if(QUILLRUN_MAKENSIS)
  add_custom_command(OUTPUT ${QUILLRUN_SETUP}
    COMMAND ${QUILLRUN_MAKENSIS} -V2 -NOCD -DVERSION=${PROJECT_VERSION} -DOUTFILE=${QUILLRUN_SETUP}
            -DEXE=$<TARGET_FILE:quillrun> -DCLI=$<TARGET_FILE:quillrun-cli>
            -DINI=${CMAKE_BINARY_DIR}/zip/Quillrun.ini
            -DREADME=${CMAKE_BINARY_DIR}/zip/README.txt -DICON=${QUILLRUN_ICON}
            -DWEBSITE=${QUILLRUN_WEBSITE} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE ${QUILLRUN_NSI}
    DEPENDS quillrun quillrun-cli ${QUILLRUN_NSI} ${QUILLRUN_ICON} ${CMAKE_BINARY_DIR}/zip/Quillrun.ini
            ${CMAKE_BINARY_DIR}/zip/README.txt
    COMMENT "Building ${QUILLRUN_ZIP_NAME}-setup.exe" VERBATIM)
  add_custom_target(installer ALL DEPENDS ${QUILLRUN_SETUP})
else()
  message(WARNING "makensis (package nsis) is not installed: the installer is not built")
endif()

if(QUILLRUN_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests/win32/tests.cmake)
endif()
