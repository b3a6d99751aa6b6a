# The Windows recorder as a user first tries it, under wine, in real time:
#   kantrel731-record.exe --simulate --auto --rate 10 --count 20 --format csv -o w.csv
# must end with exit 0 and leave a csv of a header and 20 rows.
#   cmake -DWINE=... -DPROGRAM=...exe -DFOLDER=... -P record_csv.cmake
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
execute_process(
  COMMAND "${WINE}" "${PROGRAM}" --simulate --auto --rate 10 --count 20 --format csv -o w.csv
  WORKING_DIRECTORY "${FOLDER}"
  RESULT_VARIABLE exit_code
  ERROR_VARIABLE said
  TIMEOUT 120)
if(NOT exit_code EQUAL 0)
  message(FATAL_ERROR "kantrel731-record.exe ended with ${exit_code}: ${said}")
endif()
file(STRINGS "${FOLDER}/w.csv" lines)
list(LENGTH lines count)
list(GET lines 0 header)
if(NOT count EQUAL 21 OR NOT header MATCHES "^number,timestamp,value,")
  message(FATAL_ERROR "w.csv holds ${count} lines (a header and 20 rows expected), first: ${header}")
endif()
message(STATUS "w.csv: a header and 20 rows")
