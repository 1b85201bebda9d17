# The Debian packages the build, the Debian package and the tests need.
BUILD_PACKAGES=(build-essential cmake pkg-config libsdl2-dev libpng-dev libevdev-dev libeigen3-dev libopencv-dev unifont xfonts-shinonome zlib1g-dev libgdal-dev libjpeg-dev)
PACKAGE_PACKAGES=(dpkg-dev file)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev python3 python3-ezdxf gdal-bin xvfb xauth xdotool tmux librecad dpkg-dev file mandoc man-db desktop-file-utils)
