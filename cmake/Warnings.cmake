# mossgate_target_defaults(<target>): the project's warning and sanitizer flags.
function(mossgate_target_defaults target)
  if(MSVC)
    # The native Windows build; /utf-8: the sources are UTF-8.
    target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8)
    if(MOSSGATE_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE /WX)
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference)
  if(MOSSGATE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(MOSSGATE_SANITIZERS)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# GCC's -Wnull-dereference only acts in optimised builds, and there it
# reports paths that cannot happen inside std::optional (the screens' sources
# met them in the Windows release build): it stays a warning there.
set(MOSSGATE_OPTIMISED_WARNING_EXCEPTIONS $<$<NOT:$<CONFIG:Debug>>:-Wno-error=null-dereference>)

# mossgate_source_defaults(<source>...): the warning flags on our own sources
# only, for targets that also compile generated code (QML caches) that does
# not build cleanly under them.
function(mossgate_source_defaults)
  if(MSVC)
    set(flags /W4 /utf-8)
    if(MOSSGATE_WARNINGS_AS_ERRORS)
      list(APPEND flags /WX)
    endif()
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES COMPILE_OPTIONS "${flags}")
    return()
  endif()
  set(flags -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wnull-dereference)
  if(MOSSGATE_WARNINGS_AS_ERRORS)
    list(APPEND flags -Werror ${MOSSGATE_OPTIMISED_WARNING_EXCEPTIONS})
  endif()
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()
