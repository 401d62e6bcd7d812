# python/install_check.cmake
#
# Installs the python component into a scratch prefix and imports the
# package from there, away from the build tree, to show that cmake --install
# gives a package that finds its module and host runtime by itself.
# Called by ctest with -DBUILD_DIR, -DPREFIX, -DPYTHON, -DPACKAGE_DIR, -DSAMPLE_SCRIPT.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component python
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PREFIX}/${PACKAGE_DIR}
                        ${PYTHON} -I -c "import sys; sys.path.insert(0, '${PREFIX}/${PACKAGE_DIR}'); exec(open('${SAMPLE_SCRIPT}').read())"
                WORKING_DIRECTORY ${PREFIX}
                RESULT_VARIABLE ran OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${PREFIX})
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "the installed package failed:\n${output}\n${errors}")
endif()
message(STATUS "${output}")
