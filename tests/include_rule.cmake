# tests/include_rule.cmake
#
# The front ends (cli/, python/, nitf/) and the embedding layer (embed/) see
# the module only through its published contract in host/: no file of theirs
# may include a module internal from request/, output/ or reading/. Run as
#   cmake -DSOURCE_DIR=<repository root> -P include_rule.cmake
# and fails listing every offending line.
foreach(dir cli python nitf embed)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.hpp" "${SOURCE_DIR}/${dir}/*.cpp"
                            "${SOURCE_DIR}/${dir}/*.cc")
  foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](request|output|reading)/")
    foreach(line ${lines})
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      string(STRIP "${line}" line)
      list(APPEND offences "${name}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "files outside the module include its internals (use host/layout_contract.h):\n  ${text}")
endif()
message(STATUS "include rule holds")
