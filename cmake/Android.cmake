# The Debian android-* packages put headers under /usr/include/android and libraries under
# /usr/lib/<multiarch>/android, without pkg-config files. Each library becomes an imported target.
set(KELVORA_ANDROID_INCLUDE_DIR /usr/include/android)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(_kelvora_android_libdir /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
else()
  set(_kelvora_android_libdir /usr/lib/android)
endif()

function(kelvora_android_library target libname header)
  find_library(_path_${libname} NAMES ${libname} PATHS ${_kelvora_android_libdir} NO_DEFAULT_PATH)
  if(NOT _path_${libname} OR NOT EXISTS ${KELVORA_ANDROID_INCLUDE_DIR}/${header})
    message(FATAL_ERROR "${libname} not found (run scripts/install-deps.sh)")
  endif()
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${_path_${libname}}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${KELVORA_ANDROID_INCLUDE_DIR}
    INTERFACE_INCLUDE_DIRECTORIES ${KELVORA_ANDROID_INCLUDE_DIR})
endfunction()

kelvora_android_library(Android::log log log/log.h)
kelvora_android_library(Android::cutils cutils cutils/native_handle.h)
kelvora_android_library(Android::utils utils utils/RefBase.h)
