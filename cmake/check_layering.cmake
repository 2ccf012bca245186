# Fails when a source includes a layer above its own. Dependencies point one way:
# shell -> agent -> http -> platform; printing (platform/printing) belongs to the agent's layer
# and may use the engine, nothing above it.
# Run as: cmake -DSOURCE_DIR=<checkout> -P check_layering.cmake
set(forbidden_platform "http|agent|shell")
set(forbidden_printing "agent|shell")
set(forbidden_http "agent|shell")
set(forbidden_agent "shell")

set(violations "")
foreach(layer platform printing http agent)
  if(layer STREQUAL "printing")
    file(GLOB_RECURSE sources "${SOURCE_DIR}/platform/printing/*.cpp"
         "${SOURCE_DIR}/platform/printing/*.hpp")
  elseif(layer STREQUAL "platform")
    file(GLOB sources "${SOURCE_DIR}/platform/*.cpp" "${SOURCE_DIR}/platform/*.hpp")
  else()
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.hpp")
  endif()
  foreach(source ${sources})
    file(STRINGS "${source}" includes REGEX "^#include \"(${forbidden_${layer}})/")
    foreach(line ${includes})
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      string(APPEND violations "\n  ${name}: ${line}")
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes that point up the layers:${violations}")
endif()
