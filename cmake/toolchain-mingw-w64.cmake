# Cross build for 64-bit Windows with Debian's mingw-w64 (script/setup --windows installs it):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake
# The posix-thread variant of the compiler is the one with std::thread and std::mutex.
# libgcc, libstdc++ and winpthread are linked statically, so the .exe needs no DLL beside
# it. Test programs run under wine (ctest's cross-compiling emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KANTREL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KANTREL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KANTREL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KANTREL_MINGW_PREFIX}-windres)
set(CMAKE_AR ${KANTREL_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KANTREL_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot only; programs (wine, scripts) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KANTREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12's std::binary_semaphore, without a futex on Windows, waits through the atomic-wait
# proxy pool, which loses a wakeup: a std::stop_callback that ends while request_stop() runs
# its callback on another thread waits on one, and the stop-token wait of
# std::condition_variable_any hung there. Semaphores on winpthread's sem_t (every file of the
# build and its tests take the same definition: it changes the layout of std::stop_token's state).
set(CMAKE_CXX_FLAGS_INIT "-D_GLIBCXX_USE_POSIX_SEMAPHORE=1")

# -static takes the static winpthread too (libstdc++'s threads need it).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(KANTREL_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(KANTREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KANTREL_WINE})
endif()
