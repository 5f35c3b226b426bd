# The runnable bundle in <build>/bundle: the host executable with the engine
# and plug-in libraries beside it, and data/ with the application library and
# the engine's asset folder (data/resources/assets/images/...).
set(MOSSGATE_BUNDLE_DIR ${CMAKE_BINARY_DIR}/bundle)
set(MOSSGATE_BUNDLE_DATA_DIR ${MOSSGATE_BUNDLE_DIR}/data)
set(MOSSGATE_BUNDLE_ASSETS_DIR ${MOSSGATE_BUNDLE_DATA_DIR}/resources)

# A shared library that lives beside the executable.
function(mossgate_bundle_library target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${MOSSGATE_BUNDLE_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${MOSSGATE_BUNDLE_DIR}
    BUILD_RPATH "$ORIGIN")
  if(WIN32)
    # mossgate_engine.dll, not libmossgate_engine.dll, with every compiler.
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
endfunction()
