# tests/include_rule.cmake
#
# The layer order: a layer includes only the layers before it (and its own
# folder). The module's folders stand in the order
#   host → request → output → reading
# and, outside it, on top of host/ (the published contract, the one module
# folder anything else may include):
#   runtime → nitf → files → embed → geo → describe → cli, python
# cli/ and python/ are two front ends at the same place: neither includes
# the other. tests/, fuzz/, bench/ and examples/ may include anything. Run as
#   cmake -DSOURCE_DIR=<repository root> -P include_rule.cmake
# and fails listing every offending line with the layers its file may use.
# A reader would get wrong: only includes naming one of these folders are
# looked at; system and library headers (<tiffio.h>, <nlohmann/json.hpp>)
# are nobody's layer.
set(module_order host request output reading)
set(outer_order runtime nitf files embed geo describe)
set(front_ends cli python)
set(open_folders tests fuzz bench examples)
set(every_folder ${module_order} ${outer_order} ${front_ends} ${open_folders})

# The folders each layer may include: the ones before it, and itself.
set(before "")
foreach(layer ${module_order})
  list(APPEND before ${layer})
  set(allowed_${layer} ${before})
endforeach()
set(before host)
foreach(layer ${outer_order})
  list(APPEND before ${layer})
  set(allowed_${layer} ${before})
endforeach()
foreach(layer ${front_ends})
  set(allowed_${layer} ${before} ${layer})
endforeach()

list(JOIN every_folder "|" folder_pattern)
foreach(layer ${module_order} ${outer_order} ${front_ends})
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.hpp" "${SOURCE_DIR}/${layer}/*.cpp"
                            "${SOURCE_DIR}/${layer}/*.cc" "${SOURCE_DIR}/${layer}/*.c")
  foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${folder_pattern})/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([a-z]+)/.*" "\\1" used "${line}")
      list(FIND allowed_${layer} "${used}" at)
      if(at EQUAL -1)
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
        string(STRIP "${line}" line)
        list(JOIN allowed_${layer} ", " may)
        list(APPEND offences "${name}: ${line} (${layer}/ may include ${may})")
      endif()
    endforeach()
  endforeach()
endforeach()
if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "includes against the layer order (a layer includes only the layers before it):\n  ${text}")
endif()
message(STATUS "include rule holds")
