# Third-party libraries, all from Debian packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(log4cplus CONFIG REQUIRED)

pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(NETSNMP REQUIRED IMPORTED_TARGET netsnmp)
find_package(CURL REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(LibArchive REQUIRED)
# Brightwork decompresses what libarchive unpacks with libarchive's own codecs.
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# Windows and views of the installer host and its plug-ins.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)

# The tests' simulated peers need umockdev.
if(VF_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
endif()
if(VF_BENCH)
  find_package(benchmark REQUIRED)
  find_package(OpenSSL REQUIRED)
endif()
