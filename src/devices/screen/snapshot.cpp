/*
 * Renders the screen to RGB, claims an unused numbered file and encodes the pixels into it with
 * libpng. saveSnapshot hands its descriptor to writePng, which runs encode; libpng calls back into
 * pngWrite for output and pngError on failure. The PngSink carries the descriptor in and the errno
 * or message out, because an error leaves libpng by a long jump and not by a return value.
 */
#include "devices/screen/snapshot.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/system/descriptor.h"
#include "platform/system/failure.h"

namespace mirudan::platform {

namespace {

struct PngSink {
  int fd;
  int error;  // errno of the first failed write, 0 if none
  char message[200];
};

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->error == 0) sink->error = writeAll(sink->fd, data, length);
  // Does not return: it goes through pngError, which jumps back to the setjmp in encode.
  if (sink->error) png_error(png, "write failed");
}

// Nothing is buffered here. Given a null flush function, libpng would use its own, which takes the
// io pointer for a FILE.
void pngFlush(png_structp) {}

// libpng requires that its error handler not return. The message is copied out first, cut to 199
// characters.
void pngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

// Given no handler, libpng would print its warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

// Plain C-style body: no object with a destructor lives across setjmp.
bool encode(PngSink* sink, const std::uint8_t* rgb, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, pngError, pngWarning);
  if (!png) {
    std::snprintf(sink->message, sizeof sink->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink->message, sizeof sink->message, "out of memory");
    return false;
  }
  // Errors in the libpng calls below land here. Both pointers are set before the setjmp and left
  // unchanged by the writing steps, so they still hold their values after the jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    // The cast comes first so that the whole product is computed in size_t; row 2 of a 640-pixel
    // image starts at byte 3840.
    png_write_row(png, const_cast<png_bytep>(rgb + static_cast<std::size_t>(y) * width * 3));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<void> writePng(int fd, const std::uint8_t* rgb, int width, int height) {
  PngSink sink{fd, 0, {0}};
  if (encode(&sink, rgb, width, height)) return {};
  // A failed write also leaves a message, but only the general "write failed", so the errno is
  // looked at first.
  if (sink.error != 0) return Failure{fileKindFor(sink.error), sink.error, std::strerror(sink.error)};
  return Failure{FailureKind::DeviceFault, 0, sink.message};
}

Result<std::string> saveSnapshot(const ScreenModel& model, const ScreenRenderer& renderer,
                                 const std::string& directory) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(ScreenRenderer::kWidth) * ScreenRenderer::kHeight * 3);
  renderer.renderRgb(model, rgb.data());

  std::string prefix = directory.empty() ? std::string() : directory + "/";
  std::string path;
  Descriptor fd;
  for (unsigned n = 1; !fd.open(); ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "mirudan-%03u.png", n);
    path = prefix + name;
    fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    // O_EXCL makes the test for a free name and its creation one step. Only a taken name moves on
    // to the next number; another error ends the search, as does the last number, before n would
    // wrap to 0.
    if (!fd.open() && (errno != EEXIST || n == 0xFFFFFFFFu)) return fileError(path, errno);
  }
  Result<void> written = writePng(fd.get(), rgb.data(), ScreenRenderer::kWidth, ScreenRenderer::kHeight);
  const int closeError = fd.close();
  // Closing can report a write error that was held back, so it counts as a failure, but it does
  // not replace an earlier one.
  if (written && closeError != 0) written = Failure{fileKindFor(closeError), closeError, std::strerror(closeError)};
  if (!written) {
    ::unlink(path.c_str());
    Failure failure = written.failure();
    failure.detail = path + ": " + failure.detail;
    return failure;
  }
  return path;
}

Result<std::string> saveSnapshot(const ScreenModel& model, const std::string& directory) {
  // Built on the first call and reused; it holds the font by reference.
  static const ScreenRenderer renderer(Font::system());
  return saveSnapshot(model, renderer, directory);
}

}  // namespace mirudan::platform
