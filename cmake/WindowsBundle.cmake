# What a mingw-w64 build adds to the bundle so that it runs on Windows (and
# under Wine) by itself, laid out as windeployqt lays out a Qt program: Qt's
# DLLs beside ferrowdale.exe, the Windows platform plug-in in platforms\, the
# Schannel TLS back-end in tls\ (the catalog is fetched over HTTPS), the QML
# modules the screens import in qml\, the compiler's runtime DLLs and FFmpeg's
# four decoding DLLs (the audio backend imports them).
# MOSSGATE_WINDOWS_QT_DIR and MOSSGATE_MINGW_RUNTIME_DLLS come from
# cmake/windows-mingw.cmake.
set(mossgate_windows_runtime_outputs)
function(mossgate_stage_file source destination_folder)
  get_filename_component(name ${source} NAME)
  set(target ${destination_folder}/${name})
  add_custom_command(OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${target}
    DEPENDS ${source} VERBATIM)
  set(mossgate_windows_runtime_outputs ${mossgate_windows_runtime_outputs} ${target} PARENT_SCOPE)
endfunction()

foreach(module Core Gui Network OpenGL Qml QmlModels QmlWorkerScript Quick QuickTemplates2)
  mossgate_stage_file(${MOSSGATE_WINDOWS_QT_DIR}/bin/Qt6${module}.dll ${MOSSGATE_BUNDLE_DIR})
endforeach()
mossgate_stage_file(${MOSSGATE_WINDOWS_QT_DIR}/plugins/platforms/qwindows.dll ${MOSSGATE_BUNDLE_DIR}/platforms)
mossgate_stage_file(${MOSSGATE_WINDOWS_QT_DIR}/plugins/tls/qschannelbackend.dll ${MOSSGATE_BUNDLE_DIR}/tls)
foreach(dll ${MOSSGATE_MINGW_RUNTIME_DLLS})
  mossgate_stage_file(${dll} ${MOSSGATE_BUNDLE_DIR})
endforeach()
foreach(dll avformat-59 avcodec-59 avutil-57 swresample-4)
  mossgate_stage_file(${MOSSGATE_WINDOWS_FFMPEG_DIR}/bin/${dll}.dll ${MOSSGATE_BUNDLE_DIR})
endforeach()
# QtQml, QtQml.Models, QtQml.WorkerScript, QtQuick, QtQuick.Window and
# QtQuick.Templates: every file of those module folders.
file(GLOB_RECURSE qml_module_files RELATIVE ${MOSSGATE_WINDOWS_QT_DIR}/qml
  ${MOSSGATE_WINDOWS_QT_DIR}/qml/QtQml/* ${MOSSGATE_WINDOWS_QT_DIR}/qml/QtQuick/*)
foreach(file ${qml_module_files})
  get_filename_component(folder ${file} DIRECTORY)
  mossgate_stage_file(${MOSSGATE_WINDOWS_QT_DIR}/qml/${file} ${MOSSGATE_BUNDLE_DIR}/qml/${folder})
endforeach()
add_custom_target(mossgate_windows_runtime ALL DEPENDS ${mossgate_windows_runtime_outputs})
