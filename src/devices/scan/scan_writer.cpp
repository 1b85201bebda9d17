/*
 * Writes rows of grey levels from a callback to a PNG, JPEG or TIFF file. writeScan opens the file
 * itself for PNG and JPEG and hands it to libpng or libjpeg, whose errors come back by longjmp;
 * TIFF goes by path through GDAL, which reports errors by return value and last message. Each
 * writer asks for the rows once, from the top down, and colour only repeats the grey level in
 * three channels.
 */
#include "devices/scan/scan_writer.h"

#include <gdal_priv.h>
#include <jpeglib.h>
#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace mirudan::platform {

namespace {

void expand(std::span<const std::uint8_t> grey, std::vector<std::uint8_t>& rgb) {
  rgb.resize(grey.size() * 3);
  for (std::size_t i = 0; i < grey.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
}

bool writePng(std::FILE* f, std::int64_t width, std::int64_t height, const ScanFormat& format, const ScanRows& rows,
              std::string& why) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    why = "out of memory";
    return false;
  }
  // Both buffers have to be declared above the setjmp: a jump back past the construction of a
  // vector would skip its destructor.
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
  std::vector<std::uint8_t> rgb;
  // With no error handler given, libpng reports a failure in the calls below by jumping back to
  // this point.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    why = "PNG write failed";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               format.colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (format.dpi) {
    // pHYs holds whole pixels per metre, so 300 dpi becomes 300 / 0.0254 = 11811.02, stored as
    // 11811.
    const auto perMetre = static_cast<png_uint_32>(std::lround(*format.dpi / 0.0254));
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  for (std::int64_t r = 0; r < height; ++r) {
    rows(r, grey);
    if (format.colour) {
      expand(grey, rgb);
      png_write_row(png, rgb.data());
    } else {
      png_write_row(png, grey.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct JpegFailure {
  // Has to stay the first member: error_exit gets only a pointer to the manager and casts it to
  // the whole struct to reach jump.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

bool writeJpeg(std::FILE* f, std::int64_t width, std::int64_t height, const ScanFormat& format, const ScanRows& rows,
               std::string& why) {
  jpeg_compress_struct jpeg{};
  JpegFailure failure{};
  jpeg.err = jpeg_std_error(&failure.manager);
  // The handler libjpeg installs by default ends the process, and a replacement may not return, so
  // this one jumps back into writeJpeg.
  failure.manager.error_exit = [](j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
  };
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
  std::vector<std::uint8_t> rgb;
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_compress(&jpeg);
    why = "JPEG write failed";
    return false;
  }
  jpeg_create_compress(&jpeg);
  jpeg_stdio_dest(&jpeg, f);
  jpeg.image_width = static_cast<JDIMENSION>(width);
  jpeg.image_height = static_cast<JDIMENSION>(height);
  jpeg.input_components = format.colour ? 3 : 1;
  jpeg.in_color_space = format.colour ? JCS_RGB : JCS_GRAYSCALE;
  // Takes its defaults from in_color_space, so that is set before; it also resets quality and
  // density, so those are set after.
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, format.jpegQuality, TRUE);
  jpeg.write_JFIF_header = TRUE;
  if (format.dpi) {
    jpeg.density_unit = 1;
    // JFIF holds the density as a whole number, here per inch (unit 1): 299.7 dpi is written as
    // 300.
    jpeg.X_density = jpeg.Y_density = static_cast<UINT16>(std::lround(*format.dpi));
  } else {
    // Unit 0 makes the two densities a mere aspect ratio, 1:1, so the file states no resolution.
    jpeg.density_unit = 0;
    jpeg.X_density = jpeg.Y_density = 1;
  }
  jpeg_start_compress(&jpeg, TRUE);
  for (std::int64_t r = 0; r < height; ++r) {
    rows(r, grey);
    JSAMPROW row = grey.data();
    if (format.colour) {
      expand(grey, rgb);
      row = rgb.data();
    }
    jpeg_write_scanlines(&jpeg, &row, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  return true;
}

bool writeTiff(const std::string& path, std::int64_t width, std::int64_t height, const ScanFormat& format,
               const ScanRows& rows, std::string& why) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!driver) {
    why = "GDAL has no TIFF driver";
    return false;
  }
  CPLStringList options;
  options.SetNameValue("COMPRESS", "DEFLATE");
  if (format.tiled) options.SetNameValue("TILED", "YES");
  options.SetNameValue("BIGTIFF", format.bigTiff ? "YES" : "NO");
  if (format.colour) options.SetNameValue("PHOTOMETRIC", "RGB");
  const int bands = format.colour ? 3 : 1;
  GDALDataset* ds = driver->Create(path.c_str(), static_cast<int>(width), static_cast<int>(height), bands, GDT_Byte,
                                   options.List());
  if (!ds) {
    why = CPLGetLastErrorMsg();
    return false;
  }
  if (format.dpi) {
    const std::string dpi = std::to_string(*format.dpi);
    ds->SetMetadataItem("TIFFTAG_XRESOLUTION", dpi.c_str());
    ds->SetMetadataItem("TIFFTAG_YRESOLUTION", dpi.c_str());
    // The TIFF code 2 stands for inches.
    ds->SetMetadataItem("TIFFTAG_RESOLUTIONUNIT", "2");
  }
  // Bands of a block's height at a time.
  const std::int64_t band = format.tiled ? 256 : 64;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(width * band));
  bool ok = true;
  for (std::int64_t r = 0; r < height && ok; r += band) {
    const std::int64_t n = std::min(band, height - r);
    for (std::int64_t i = 0; i < n; ++i) {
      rows(r + i, std::span<std::uint8_t>(block.data() + i * width, static_cast<std::size_t>(width)));
    }
    // GDAL counts bands from 1; in colour the same grey block goes into all three.
    for (int b = 1; b <= bands && ok; ++b) {
      ok = ds->GetRasterBand(b)->RasterIO(GF_Write, 0, static_cast<int>(r), static_cast<int>(width),
                                          static_cast<int>(n), block.data(), static_cast<int>(width),
                                          static_cast<int>(n), GDT_Byte, 0, 0) == CE_None;
    }
  }
  if (!ok) why = CPLGetLastErrorMsg();
  // GDALClose writes out what GDAL still holds in its cache, so a full disk may show only there.
  // The message of an earlier failure is copied first, then the error state is cleared, so that an
  // error found after the close comes from the close.
  CPLErrorReset();
  GDALClose(ds);
  if (ok && CPLGetLastErrorType() >= CE_Failure) {
    ok = false;
    why = CPLGetLastErrorMsg();
  }
  return ok;
}

}  // namespace

bool writeScan(const std::string& path, std::int64_t width, std::int64_t height, const ScanFormat& format,
               const ScanRows& rows, std::string& why) {
  if (format.kind == ScanFormat::Kind::Tiff) return writeTiff(path, width, height, format, rows, why);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    why = std::strerror(errno);
    return false;
  }
  bool ok = format.kind == ScanFormat::Kind::Png ? writePng(f, width, height, format, rows, why)
                                                 : writeJpeg(f, width, height, format, rows, why);
  // fclose writes out the last buffered bytes and can fail even when the writer succeeded. It runs
  // in either case, but the writer's own reason is kept when there is one.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  return ok;
}

}  // namespace mirudan::platform
