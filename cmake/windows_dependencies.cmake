# What the Windows build takes from Debian's packages without a Windows build of them:
# fmt header-only from libfmt-dev, GoogleTest compiled from the googletest sources.

# fmt: an include folder that holds only fmt/, so that no other header of the host's
# /usr/include can reach the cross compiler.
set(KANTREL_FMT_HEADERS /usr/include/fmt)
if(NOT EXISTS ${KANTREL_FMT_HEADERS}/format.h)
  message(FATAL_ERROR "fmt headers not found in ${KANTREL_FMT_HEADERS}: run script/setup --windows")
endif()
set(KANTREL_FMT_INCLUDE ${CMAKE_BINARY_DIR}/fmt-include)
file(MAKE_DIRECTORY ${KANTREL_FMT_INCLUDE})
file(CREATE_LINK ${KANTREL_FMT_HEADERS} ${KANTREL_FMT_INCLUDE}/fmt SYMBOLIC)
add_library(kantrel_fmt_header_only INTERFACE)
target_include_directories(kantrel_fmt_header_only SYSTEM INTERFACE ${KANTREL_FMT_INCLUDE})
target_compile_definitions(kantrel_fmt_header_only INTERFACE FMT_HEADER_ONLY=1)
add_library(fmt::fmt ALIAS kantrel_fmt_header_only)

# GoogleTest and GoogleMock from /usr/src/googletest, built with the cross compiler (its
# CMake names them GTest::gtest and GTest::gmock, as find_package(GTest) does).
set(KANTREL_GOOGLETEST_SOURCES /usr/src/googletest)
if(NOT EXISTS ${KANTREL_GOOGLETEST_SOURCES}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${KANTREL_GOOGLETEST_SOURCES}: run script/setup")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${KANTREL_GOOGLETEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
