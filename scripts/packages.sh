# The Debian packages the build and the tests need.
BUILD_PACKAGES=(build-essential cmake pkg-config libsdl2-dev libpng-dev libevdev-dev unifont)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev python3 python3-ezdxf gdal-bin xvfb xauth xdotool tmux librecad)
