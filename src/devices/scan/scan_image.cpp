#include "devices/scan/scan_image.h"

#include <gdal_priv.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/system/failure.h"

namespace mirudan::platform {

namespace {

constexpr double kMmPerInch = 25.4;
// Rows of a colour image converted at once: the bands' samples of a few
// megabytes at most are held beside the output.
constexpr std::int64_t kChunkSamples = 4 * 1024 * 1024;

void setUpGdal() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No side files: nothing is written beside a scan, and none is read.
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    // Blocks GDAL keeps of a sheet being looked at: bounded whatever the
    // sheet's size.
    GDALSetCacheMax64(192LL * 1024 * 1024);
    GDALAllRegister();
    // Errors are told as one line by the caller, not printed by GDAL.
    CPLSetErrorHandler(CPLQuietErrorHandler);
  });
}

std::string lastGdalError() {
  const char* text = CPLGetLastErrorMsg();
  return text && *text ? std::string(text) : std::string("cannot be read");
}

// A positive finite number, or none.
std::optional<double> positive(double v) {
  if (std::isfinite(v) && v > 0) return v;
  return std::nullopt;
}

// The leading number of a metadata value ("600", "(300)", "2 (pixels/inch)").
std::optional<double> leadingNumber(const char* text) {
  if (!text) return std::nullopt;
  while (*text == ' ' || *text == '(') ++text;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) return std::nullopt;
  return v;
}

// Resolution from TIFF-style metadata: a value and a unit (2 inch, 3 cm;
// 1 or none: no absolute unit).
std::optional<double> resolutionFrom(const char* value, const char* unit) {
  std::optional<double> v = leadingNumber(value);
  std::optional<double> u = leadingNumber(unit);
  if (!v || !u) return std::nullopt;
  if (*u == 2) return positive(*v);
  if (*u == 3) return positive(*v * 2.54);
  return std::nullopt;
}

std::optional<double> pngResolution(std::FILE* f) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::optional<double> dpi;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_info(png, info);  // the chunks before the image data, pHYs among them
    png_uint_32 x = 0, y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
      // pHYs holds whole pixels a metre: 300 dpi is stored as 11811, which
      // is 299.9994 dpi. A whole number of dots per inch within half a pixel
      // a metre is the resolution the scanner had.
      const double perInch = static_cast<double>(x) * kMmPerInch / 1000.0;
      const double whole = std::nearbyint(perInch);
      dpi = positive(std::fabs(perInch - whole) <= 0.5 * kMmPerInch / 1000.0 ? whole : perInch);
    }
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return dpi;
}

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

std::optional<double> jpegResolution(std::FILE* f) {
  jpeg_decompress_struct jpeg{};
  JpegFailure failure{};
  jpeg.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = [](j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
  };
  failure.manager.output_message = [](j_common_ptr) {};
  std::optional<double> dpi;
  if (setjmp(failure.jump) == 0) {
    jpeg_create_decompress(&jpeg);
    jpeg_stdio_src(&jpeg, f);
    if (jpeg_read_header(&jpeg, TRUE) == JPEG_HEADER_OK && jpeg.saw_JFIF_marker) {
      if (jpeg.density_unit == 1) dpi = positive(jpeg.X_density);
      if (jpeg.density_unit == 2) dpi = positive(jpeg.X_density * 2.54);
    }
  }
  jpeg_destroy_decompress(&jpeg);
  return dpi;
}

// What a raw sample becomes: a table for palettes and small integers, a
// scale otherwise.
struct GreyMapping {
  bool palette = false;
  std::vector<std::uint8_t> table;  // palette entries' greys
  double scale = 1.0;               // grey = sample * scale
};

std::uint8_t greyOf(double r, double g, double b) {
  double grey = 0.299 * r + 0.587 * g + 0.114 * b;
  return static_cast<std::uint8_t>(std::clamp(std::lround(grey), 0L, 255L));
}

class GdalScan : public SheetImage {
 public:
  GdalScan(GDALDataset* dataset, double dpi) : dataset_(dataset), dpi_(dpi) {
    width_ = dataset_->GetRasterXSize();
    height_ = dataset_->GetRasterYSize();
    GDALRasterBand* first = dataset_->GetRasterBand(1);
    colour_ = dataset_->GetRasterCount() >= 3 && first->GetColorInterpretation() == GCI_RedBand;
    type_ = first->GetRasterDataType() == GDT_UInt16 ? GDT_UInt16 : GDT_Byte;
    int bits = type_ == GDT_UInt16 ? 16 : 8;
    if (const char* nbits = first->GetMetadataItem("NBITS", "IMAGE_STRUCTURE")) {
      bits = std::clamp(std::atoi(nbits), 1, bits);
    }
    if (GDALColorTable* colours = first->GetColorTable(); colours && !colour_) {
      mapping_.palette = true;
      for (int i = 0; i < colours->GetColorEntryCount(); ++i) {
        const GDALColorEntry* e = colours->GetColorEntry(i);
        mapping_.table.push_back(greyOf(e->c1, e->c2, e->c3));
      }
    }
    mapping_.scale = 255.0 / static_cast<double>((1 << bits) - 1);
    plainGrey_ = !colour_ && !mapping_.palette && type_ == GDT_Byte && bits == 8;
  }
  ~GdalScan() override { GDALClose(dataset_); }

  std::int64_t width() const override { return width_; }
  std::int64_t height() const override { return height_; }
  double dpi() const override { return dpi_; }

  void readGrey(const PixelWindow& window, std::span<std::uint8_t> out) override {
    read(window, static_cast<int>(window.width), static_cast<int>(window.height), out, false);
  }
  void readReduced(const PixelWindow& window, int outWidth, int outHeight, std::span<std::uint8_t> out) override {
    read(window, outWidth, outHeight, out, true);
  }

 private:
  // Reads `window` into outWidth x outHeight output pixels, a few rows of
  // the output at a time.
  void read(const PixelWindow& window, int outWidth, int outHeight, std::span<std::uint8_t> out, bool average) {
    if (outWidth <= 0 || outHeight <= 0) return;
    if (plainGrey_) {
      // 8-bit grey levels are the output as they are: read straight into it.
      GDALRasterIOExtraArg extra;
      INIT_RASTERIO_EXTRA_ARG(extra);
      extra.eResampleAlg = average ? GRIORA_Average : GRIORA_NearestNeighbour;
      CPLErr err = dataset_->GetRasterBand(1)->RasterIO(
          GF_Read, static_cast<int>(window.x), static_cast<int>(window.y), static_cast<int>(window.width),
          static_cast<int>(window.height), out.data(), outWidth, outHeight, GDT_Byte, 0, 0, &extra);
      if (err != CE_None) throw PlatformFailure(FailureKind::DeviceFault, std::string("scan: ") + lastGdalError());
      return;
    }
    const int bands = colour_ ? 3 : 1;
    // Samples that are not grey levels (palette indices, fewer bits) are not
    // averaged as they stand: up to 4 x 4 of them a pixel are taken, made
    // grey, and averaged.
    const bool supersample = average && !colour_;
    const int kx = supersample ? static_cast<int>(std::clamp<std::int64_t>(window.width / outWidth, 1, 4)) : 1;
    const int ky = supersample ? static_cast<int>(std::clamp<std::int64_t>(window.height / outHeight, 1, 4)) : 1;
    const std::int64_t rowsAtOnce =
        std::max<std::int64_t>(1, kChunkSamples / (std::int64_t{outWidth} * bands * kx * ky));
    std::vector<float> samples;
    for (std::int64_t row = 0; row < outHeight; row += rowsAtOnce) {
      const std::int64_t rows = std::min<std::int64_t>(rowsAtOnce, outHeight - row);
      // The part of the window these output rows cover.
      const double step = static_cast<double>(window.height) / outHeight;
      const double y0 = window.y + row * step;
      const double y1 = window.y + (row + rows) * step;
      samples.resize(static_cast<std::size_t>(rows * ky * outWidth * kx * bands));
      GDALRasterIOExtraArg extra;
      INIT_RASTERIO_EXTRA_ARG(extra);
      extra.eResampleAlg = average && !supersample ? GRIORA_Average : GRIORA_NearestNeighbour;
      extra.bFloatingPointWindowValidity = TRUE;
      extra.dfXOff = static_cast<double>(window.x);
      extra.dfYOff = y0;
      extra.dfXSize = static_cast<double>(window.width);
      extra.dfYSize = y1 - y0;
      const int xOff = static_cast<int>(window.x);
      const int yOff = static_cast<int>(std::floor(y0));
      const int ySize = std::max(1, static_cast<int>(std::ceil(y1)) - yOff);
      int bandList[3] = {1, 2, 3};
      CPLErr err = dataset_->RasterIO(GF_Read, xOff, yOff, static_cast<int>(window.width),
                                      std::min<int>(ySize, static_cast<int>(height_) - yOff), samples.data(),
                                      outWidth * kx, static_cast<int>(rows) * ky, GDT_Float32, bands, bandList, 0, 0,
                                      0, &extra);
      if (err != CE_None) {
        throw PlatformFailure(FailureKind::DeviceFault, std::string("scan: ") + lastGdalError());
      }
      std::uint8_t* to = out.data() + row * outWidth;
      if (kx * ky > 1) {
        const std::size_t across = static_cast<std::size_t>(outWidth) * kx;
        const int n = kx * ky;
        for (std::int64_t r = 0; r < rows; ++r) {
          for (int c = 0; c < outWidth; ++c) {
            int sum = 0;
            for (int dy = 0; dy < ky; ++dy) {
              const float* from = samples.data() + static_cast<std::size_t>(r * ky + dy) * across +
                                  static_cast<std::size_t>(c) * kx;
              for (int dx = 0; dx < kx; ++dx) sum += grey(from[dx]);
            }
            to[r * outWidth + c] = static_cast<std::uint8_t>((sum + n / 2) / n);
          }
        }
        continue;
      }
      const std::size_t plane = static_cast<std::size_t>(rows * outWidth);
      for (std::size_t i = 0; i < plane; ++i) {
        if (colour_) {
          to[i] = greyOf(samples[i] * mapping_.scale, samples[plane + i] * mapping_.scale,
                         samples[2 * plane + i] * mapping_.scale);
        } else {
          to[i] = grey(samples[i]);
        }
      }
    }
  }

  std::uint8_t grey(float sample) const {
    if (!mapping_.palette) {
      return static_cast<std::uint8_t>(std::clamp(std::lround(sample * mapping_.scale), 0L, 255L));
    }
    const auto& t = mapping_.table;
    if (t.empty()) return 0;
    if (t.size() == 2) {
      // Two colours (a bilevel scan): an average between them stays a grey.
      const double f = std::clamp(static_cast<double>(sample), 0.0, 1.0);
      return static_cast<std::uint8_t>(std::lround(t[0] + (t[1] - t[0]) * f));
    }
    const long i = std::clamp(std::lround(sample), 0L, static_cast<long>(t.size() - 1));
    return t[static_cast<std::size_t>(i)];
  }

  GDALDataset* dataset_;
  double dpi_;
  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
  bool colour_ = false;
  GDALDataType type_ = GDT_Byte;
  GreyMapping mapping_;
  bool plainGrey_ = false;  // one band of 8-bit grey levels
};

}  // namespace

namespace {

// The resolution the open file states: GDAL's resolution metadata, else the
// PNG or JPEG header read through its own library (GDAL does not report
// pHYs or the JFIF density).
std::optional<double> resolutionOf(GDALDataset& ds, const std::string& path) {
  std::optional<double> dpi =
      resolutionFrom(ds.GetMetadataItem("TIFFTAG_XRESOLUTION"), ds.GetMetadataItem("TIFFTAG_RESOLUTIONUNIT"));
  if (!dpi) dpi = resolutionFrom(ds.GetMetadataItem("EXIF_XResolution"), ds.GetMetadataItem("EXIF_ResolutionUnit"));
  const std::string driver = ds.GetDriverName();
  if (!dpi && (driver == "PNG" || driver == "JPEG")) {
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      dpi = driver == "PNG" ? pngResolution(f) : jpegResolution(f);
      std::fclose(f);
    }
  }
  return dpi;
}

}  // namespace

std::optional<double> fileResolution(const std::string& path) {
  setUpGdal();
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  if (!ds) return std::nullopt;
  std::optional<double> dpi = resolutionOf(*ds, path);
  GDALClose(ds);
  return dpi;
}

std::unique_ptr<SheetImage> openScan(const std::string& path, std::optional<double> dpiSetting, std::string& why) {
  setUpGdal();
  // Only a file: GDAL would also take virtual paths (/vsicurl/...) and
  // descriptions of other files.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a file";
    return nullptr;
  }
  static const char* const kDrivers[] = {"GTiff", "PNG", "JPEG", nullptr};
  CPLErrorReset();
  auto* dataset = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, kDrivers);
  if (!dataset) {
    why = "not a PNG, JPEG or TIFF image that can be read";
    if (const char* text = CPLGetLastErrorMsg(); text && *text) why += std::string(" (") + text + ")";
    return nullptr;
  }
  if (dataset->GetRasterCount() < 1 || dataset->GetRasterXSize() < 1 || dataset->GetRasterYSize() < 1) {
    GDALClose(dataset);
    why = "holds no image";
    return nullptr;
  }
  const GDALDataType type = dataset->GetRasterBand(1)->GetRasterDataType();
  if (type != GDT_Byte && type != GDT_UInt16) {
    GDALClose(dataset);
    why = "its samples are not grey or colour levels of 8 or 16 bits";
    return nullptr;
  }
  std::optional<double> dpi = dpiSetting ? dpiSetting : resolutionOf(*dataset, path);
  if (!dpi) {
    GDALClose(dataset);
    why = "the file states no resolution; set it with MIRUDAN_SCAN_DPI=N (dots per inch)";
    return nullptr;
  }
  return std::make_unique<GdalScan>(dataset, *dpi);
}

}  // namespace mirudan::platform
