# tests/error_table.cmake
#
# Every error identifier the product raises is in the error table of
# docs/reference.md, so a user who meets one can look it up. An identifier
# is a quoted "family:name" literal in code (not a comment) of the product
# (the module, the runtime, the header reader and the layers around them);
# the table names each in backquotes. The layers around the module spell
# their identifiers only in host/error_identifiers.h. Run as
#   cmake -DSOURCE_DIR=<repository root> -P error_table.cmake
# and fails listing every identifier the table lacks.
file(READ "${SOURCE_DIR}/docs/reference.md" reference)
string(FIND "${reference}" "## Error identifiers" start)
if(start EQUAL -1)
  message(FATAL_ERROR "docs/reference.md has no section '## Error identifiers'")
endif()
string(SUBSTRING "${reference}" ${start} -1 table)
string(FIND "${table}" "\n## " next)
if(NOT next EQUAL -1)
  string(SUBSTRING "${table}" 0 ${next} table)
endif()

set(families "velkor|vekrol|hz|nitf|cli|read|geo|files|codec")
set(missing)
set(stray)
foreach(dir host request output reading runtime nitf files codec embed geo describe cli python)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.cpp" "${SOURCE_DIR}/${dir}/*.py")
  foreach(source ${sources})
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
    file(STRINGS "${source}" lines REGEX "\"(${families}):[A-Za-z]+\"")
    list(FILTER lines EXCLUDE REGEX "^[ \t]*(//|#)")
    foreach(line ${lines})
      string(REGEX MATCHALL "\"(${families}):[A-Za-z]+\"" found "${line}")
      foreach(quoted ${found})
        string(REPLACE "\"" "" identifier "${quoted}")
        string(FIND "${table}" "`${identifier}`" at)
        if(at EQUAL -1)
          list(APPEND missing "${identifier} (${name})")
        endif()
        if(NOT identifier MATCHES "^(velkor|vekrol):" AND NOT name STREQUAL "host/error_identifiers.h")
          list(APPEND stray "${identifier} (${name})")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(missing)
  list(REMOVE_DUPLICATES missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "identifiers raised but missing from docs/reference.md's error table:\n  ${text}")
endif()
if(stray)
  list(REMOVE_DUPLICATES stray)
  list(JOIN stray "\n  " text)
  message(FATAL_ERROR "identifiers spelled outside host/error_identifiers.h (name its constant):\n  ${text}")
endif()
message(STATUS "every raised identifier is in the error table")
