# The library stack. Everything comes from Debian packages; nothing is downloaded.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
# Plain PNG files are read with libpng directly (tracer/input/png_plain.cpp).
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
find_package(JPEG REQUIRED)
# GModule opens libvips's optional loader modules on demand. The library alone: its pkg-config
# flags would export every symbol of the executable, which slows every process start.
find_library(GMODULE_LIB gmodule-2.0 REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Boost 1.74 REQUIRED)

# OpenCV's core/imgproc/imgcodecs -dev packages ship no CMake or pkg-config file.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OPENCV_CORE_LIB opencv_core REQUIRED)
find_library(OPENCV_IMGPROC_LIB opencv_imgproc REQUIRED)
find_library(OPENCV_IMGCODECS_LIB opencv_imgcodecs REQUIRED)

find_path(NANOFLANN_INCLUDE_DIR nanoflann.hpp REQUIRED)
find_path(MDNSD_INCLUDE_DIR NAMES libmdnsd/mdnsd.h REQUIRED)
find_library(MDNSD_LIB mdnsd REQUIRED)

find_library(POTRACE_LIB potrace)
find_path(POTRACE_INCLUDE_DIR potracelib.h)
if(POTRACE_LIB AND POTRACE_INCLUDE_DIR)
  set(potrace_found ON)
else()
  set(potrace_found OFF)
endif()
option(NIMBAL_WITH_POTRACE "Build the potrace engine (GPL-2+ libpotrace)" ${potrace_found})

add_library(nimbal_deps INTERFACE)
add_library(nimbal::deps ALIAS nimbal_deps)
target_include_directories(nimbal_deps SYSTEM INTERFACE
  ${OPENCV_INCLUDE_DIR} ${NANOFLANN_INCLUDE_DIR})
target_link_libraries(nimbal_deps INTERFACE
  PkgConfig::SODIUM PkgConfig::QRCODEGEN PkgConfig::LCMS2 PkgConfig::LIBTIFF
  PkgConfig::LIBPNG
  JPEG::JPEG Eigen3::Eigen nlohmann_json::nlohmann_json Boost::headers
  Threads::Threads ${CMAKE_DL_LIBS})
if(MDNSD_LIB AND MDNSD_INCLUDE_DIR)
  target_include_directories(nimbal_deps SYSTEM INTERFACE ${MDNSD_INCLUDE_DIR})
  target_link_libraries(nimbal_deps INTERFACE ${MDNSD_LIB})
endif()
if(NIMBAL_WITH_POTRACE)
  target_include_directories(nimbal_deps SYSTEM INTERFACE ${POTRACE_INCLUDE_DIR})
  target_link_libraries(nimbal_deps INTERFACE ${POTRACE_LIB})
  target_compile_definitions(nimbal_deps INTERFACE NIMBAL_WITH_POTRACE=1)
endif()
