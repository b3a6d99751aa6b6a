# The Windows ZIP (`cpack -G ZIP` in the Windows build folder; script/test builds it):
#   kantrel731-record-<version>-win64.zip
#     kantrel731-record-<version>-win64/
#       bin/kantrel731-record.exe                       (no DLL beside it: all linked in)
#       share/Marvix/Kantrel 731 USB/731config.ini, 731config.lng
#       README-Windows.txt                              (README.md's "Windows" section)
#       scenario-format.txt                             (the scenario file's man page as text)
#       COPYRIGHT.txt
# The program finds its default files from its own folder as on Linux, so the unpacked
# folder can go anywhere.

install(FILES data/731config.ini data/731config.lng DESTINATION "${KANTREL_DATA_SUBDIR}")

# README.md's "## Windows" section, up to the next section of the same level, with
# Windows line ends.
file(READ "${CMAKE_SOURCE_DIR}/README.md" KANTREL_README)
string(FIND "${KANTREL_README}" "\n## Windows\n" KANTREL_WINDOWS_START)
if(KANTREL_WINDOWS_START LESS 0)
  message(FATAL_ERROR "README.md has no \"## Windows\" section for the Windows package")
endif()
math(EXPR KANTREL_WINDOWS_START "${KANTREL_WINDOWS_START} + 1")
string(SUBSTRING "${KANTREL_README}" ${KANTREL_WINDOWS_START} -1 KANTREL_WINDOWS_README)
string(FIND "${KANTREL_WINDOWS_README}" "\n## " KANTREL_WINDOWS_END)
if(KANTREL_WINDOWS_END GREATER 0)
  string(SUBSTRING "${KANTREL_WINDOWS_README}" 0 ${KANTREL_WINDOWS_END} KANTREL_WINDOWS_README)
endif()
string(REPLACE "\n" "\r\n" KANTREL_WINDOWS_README "${KANTREL_WINDOWS_README}\n")
file(WRITE "${CMAKE_BINARY_DIR}/package/README-Windows.txt" "${KANTREL_WINDOWS_README}")
configure_file(data/debian/copyright "${CMAKE_BINARY_DIR}/package/COPYRIGHT.txt" COPYONLY)

# The format of --simulate=FILE, which the man page kantrel731-scenario(5) describes on
# Linux: Windows has no man, so the ZIP holds the page as plain text with Windows line ends.
configure_file(docs/man/kantrel731-scenario.5.in "${CMAKE_BINARY_DIR}/package/kantrel731-scenario.5" @ONLY)
find_program(KANTREL_GROFF groff REQUIRED)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/package/scenario-format.txt"
  COMMAND sh -c "\"$0\" -man -rHY=0 -Tutf8 -P-cbou \"$1\" | sed 's/$/\\r/' > \"$2\""
          ${KANTREL_GROFF} "${CMAKE_BINARY_DIR}/package/kantrel731-scenario.5"
          "${CMAKE_BINARY_DIR}/package/scenario-format.txt"
  DEPENDS "${CMAKE_BINARY_DIR}/package/kantrel731-scenario.5" VERBATIM)
add_custom_target(kantrel_scenario_format ALL DEPENDS "${CMAKE_BINARY_DIR}/package/scenario-format.txt")
install(FILES "${CMAKE_BINARY_DIR}/package/README-Windows.txt" "${CMAKE_BINARY_DIR}/package/COPYRIGHT.txt"
  "${CMAKE_BINARY_DIR}/package/scenario-format.txt" DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kantrel731-record)
set(CPACK_PACKAGE_VENDOR "The kantrel731 developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME "kantrel731-record-${PROJECT_VERSION}-win64")
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
