# Cross-building for 64-bit ARM Linux (arm64) with Debian's cross compilers
# and multiarch: the :arm64 -dev packages' libraries and wxWidgets' own
# arm64 configuration. The tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})
set(PKG_CONFIG_EXECUTABLE ${triple}-pkg-config CACHE FILEPATH "pkg-config of the target")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

set(wxWidgets_CONFIG_EXECUTABLE /usr/lib/${triple}/wx/config/gtk3-unicode-3.2)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
# The package's architecture, as Debian names it.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
