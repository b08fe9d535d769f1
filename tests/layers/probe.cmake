# Builds each layer probe (see SF_LAYER_PROBES in CMakeLists.txt) and checks its outcome:
# an "ok" probe must compile; a "missing" one must fail on its first header not being
# found, which only a module's include path can cause.
#   cmake -DBINARY_DIR=<build tree> -DPROBES=<build tree>/layer-probes/probes.cmake -P probe.cmake
include(${PROBES})
set(failures 0)
foreach(entry ${SF_LAYER_PROBES})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 probe)
  list(GET parts 1 mod)
  list(GET parts 2 expect)
  list(GET parts 3 headers)
  string(REPLACE "," ";" headers ${headers})
  list(GET headers 0 first)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target layer_probe_${probe}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "([.+])" "\\\\\\1" first_re "${first}")
  if(expect STREQUAL "ok" AND rc EQUAL 0)
    message(STATUS "${probe}: sf_${mod} sees ${first}, as it may")
  elseif(expect STREQUAL "missing" AND NOT rc EQUAL 0 AND out MATCHES
                                                         "${first_re}: No such file or directory")
    message(STATUS "${probe}: sf_${mod} does not see ${first}")
  else()
    message("${probe}: expected ${expect} for ${first} with sf_${mod}, got status ${rc}:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer probe(s) did not hold")
endif()
