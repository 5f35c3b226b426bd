# Toolchain of the windows-mingw preset: the whole product cross-built for
# 64-bit Windows with Debian's mingw-w64, against the Qt 6.4.2 + QCoro that
# scripts/windows-toolchain provides (built with the host's own Qt 6.4.2
# tools: moc, rcc, qmlcachegen, qmltyperegistrar). Unlike cmake/mingw-w64.cmake
# (the host checks against test doubles, with static runtimes) the C++
# runtime is shared here: Qt's DLLs and ours pass C++ objects and exceptions
# to each other, so they must all use the one libstdc++-6.dll.
if(DEFINED ENV{MOSSGATE_WINDOWS_TOOLCHAIN_DIR})
  set(MOSSGATE_WINDOWS_QT_DIR "$ENV{MOSSGATE_WINDOWS_TOOLCHAIN_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(MOSSGATE_WINDOWS_QT_DIR "$ENV{XDG_CACHE_HOME}/mossgate/qt-6.4.2-mingw64")
else()
  set(MOSSGATE_WINDOWS_QT_DIR "$ENV{HOME}/.cache/mossgate/qt-6.4.2-mingw64")
endif()
if(NOT EXISTS "${MOSSGATE_WINDOWS_QT_DIR}/mingw-w64-x86_64.cmake")
  message(FATAL_ERROR "No Qt for mingw-w64 in ${MOSSGATE_WINDOWS_QT_DIR}. Make it with scripts/windows-toolchain "
    "(or point MOSSGATE_WINDOWS_TOOLCHAIN_DIR at one).")
endif()
include("${MOSSGATE_WINDOWS_QT_DIR}/mingw-w64-x86_64.cmake")

# FFmpeg's decoding libraries for the same target, beside Qt in the cache
# (scripts/windows-toolchain provides both). Found through their own
# pkg-config files only, never the host's; the libraries are looked up under
# the find root, so FFmpeg's folder joins it.
if(DEFINED ENV{MOSSGATE_WINDOWS_FFMPEG_DIR})
  set(MOSSGATE_WINDOWS_FFMPEG_DIR "$ENV{MOSSGATE_WINDOWS_FFMPEG_DIR}")
else()
  get_filename_component(MOSSGATE_WINDOWS_FFMPEG_DIR "${MOSSGATE_WINDOWS_QT_DIR}/../ffmpeg-5.1.9-mingw64" ABSOLUTE)
endif()
if(NOT EXISTS "${MOSSGATE_WINDOWS_FFMPEG_DIR}/lib/pkgconfig/libavformat.pc")
  message(FATAL_ERROR "No FFmpeg for mingw-w64 in ${MOSSGATE_WINDOWS_FFMPEG_DIR}. Make it with scripts/windows-toolchain "
    "(or point MOSSGATE_WINDOWS_FFMPEG_DIR at one).")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${MOSSGATE_WINDOWS_FFMPEG_DIR}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
list(APPEND CMAKE_FIND_ROOT_PATH "${MOSSGATE_WINDOWS_FFMPEG_DIR}")

# Qt's build tools are the host's (Debian's qt6-base-dev-tools and
# qt6-declarative-dev-tools, the same 6.4.2).
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
list(APPEND CMAKE_PREFIX_PATH "${MOSSGATE_WINDOWS_QT_DIR}")
# The compiler's runtime DLLs that the bundle carries.
set(MOSSGATE_MINGW_RUNTIME_DLLS
  /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll
  /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll)
