# Every third-party library the build uses, looked up once (all are Debian packages, see
# scripts/packages.txt). Targets link the imported targets named here.
find_package(Threads REQUIRED)
find_package(pugixml REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Crypto Net NetSSL)
find_package(OpenSSL REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(GLOOX REQUIRED IMPORTED_TARGET gloox)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(MAGICKXX REQUIRED IMPORTED_TARGET Magick++)
# Very large pictures are shrunk row by row with the format libraries themselves.
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
# Debian's tinyxml.h defines TIXML_USE_STL itself, matching how its library was built.
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
pkg_check_modules(OPENCORE_AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0)
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
find_package(X11 REQUIRED)
# The UI library draws with cairo and pango and shows its windows through GTK 3.
pkg_check_modules(CAIRO_PANGO REQUIRED IMPORTED_TARGET cairo pangocairo)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
# Web views: WebKitGTK, and its web-process side for the page binding.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(WEBKIT_WEB_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
# The web views' images from the network, fetched by the browser itself.
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
# The desktop around the windows: GIO (default programs), desktop notifications, the X screen saver
# extension (the time of the last input).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(XSS REQUIRED IMPORTED_TARGET xscrnsaver)
# The SIP user agent: liblinphone's C++ API, the C API, media streamer beneath it (the screen camera) and
# its SIP stack (the transaction timers), and XCB for its video windows and screen capture.
pkg_check_modules(LINPHONE_STACK REQUIRED IMPORTED_TARGET mediastreamer ortp bctoolbox belle-sip)
find_library(KX_LINPHONE_CXX linphone++ REQUIRED)
find_library(KX_LINPHONE linphone REQUIRED)
add_library(kx_linphone INTERFACE)
target_link_libraries(kx_linphone INTERFACE ${KX_LINPHONE_CXX} ${KX_LINPHONE} PkgConfig::LINPHONE_STACK)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

if(KX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# The tree's own scripts (scripts/check-includes) and their tests.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The Unicode Han database (unicode-data): the pinyin table is made from its readings at build time.
find_file(KX_UNIHAN_READINGS NAMES Unihan_Readings.txt.bz2 Unihan_Readings.txt PATHS /usr/share/unicode
          NO_DEFAULT_PATH REQUIRED)
# A large English word list (wamerican-large): with the Han readings, the vocabulary of the message-search
# corpus of the tests and benchmarks (tools/make-search-vocab).
find_file(KX_WORD_LIST NAMES american-english-large PATHS /usr/share/dict NO_DEFAULT_PATH REQUIRED)
