// The sheet window on big sheets: the time to the first view drawn (the
// whole sheet fitted at 1920 x 1080), the pan and zoom frames after it, and
// the peak memory of each, for a tiled TIFF with overviews and a strip PNG
// (the first time, which builds the reduced levels, and later, which reads
// them), side by side with a plain whole-image decode into memory and with
// GDAL's own overview reading of the fitted view.
//
// It makes the sheets itself (A4 at 300 dpi and A0 at 600 dpi, 8-bit grey,
// a drawing of lines on white paper) in the folder given (default
// build/sheet-bench), keeps them for later runs, and runs each case in a
// child process of its own so that each peak memory (ru_maxrss) is its own.
//
//   build/bench/sheet_bench [FOLDER] [a4|a0|all]
#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/scan/scan_image.h"
#include "devices/scan/sheet_levels.h"
#include "devices/window/sheet_tiles.h"
#include "devices/window/sheet_view.h"
#include "platform/system/failure.h"

using namespace mirudan;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWindowW = 1920, kWindowH = 1080 - 20;  // the status line below the sheet
constexpr int kReadMs = 5;  // as the sheet window reads a frame

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct Sheet {
  const char* name;
  int width, height, dpi;
};
constexpr Sheet kA4{"a4-300", 2480, 3508, 300};
constexpr Sheet kA0{"a0-600", 19866, 28087, 600};

// One row of the drawing: a 10 mm grid of 0.3 mm lines, two diagonals and a
// circle, black on white paper.
void drawRow(const Sheet& s, int y, std::vector<std::uint8_t>& row) {
  const double pxPerMm = s.dpi / 25.4;
  const int grid = static_cast<int>(std::lround(10 * pxPerMm)), ink = std::max(1, static_cast<int>(0.3 * pxPerMm));
  std::fill(row.begin(), row.end(), std::uint8_t{245});
  const bool gridRow = y % grid < ink;
  for (int x = 0; x < s.width; ++x) {
    if (gridRow || x % grid < ink) row[x] = 20;
  }
  const double t = static_cast<double>(y) / s.height;
  for (double d : {t * s.width, (1 - t) * s.width}) {
    for (int x = static_cast<int>(d) - ink; x <= static_cast<int>(d) + ink; ++x) {
      if (x >= 0 && x < s.width) row[x] = 0;
    }
  }
  const double cx = s.width / 2.0, cy = s.height / 2.0, r = s.width / 3.0, dy = y - cy;
  if (std::fabs(dy) <= r) {
    const double dx = std::sqrt(r * r - dy * dy);
    for (double e : {cx - dx, cx + dx}) {
      for (int x = static_cast<int>(e) - ink; x <= static_cast<int>(e) + ink; ++x) {
        if (x >= 0 && x < s.width) row[x] = 0;
      }
    }
  }
}

// The tiled TIFF (with overviews, as a GIS user makes them with gdaladdo)
// and the PNG, made once.
void makeSheets(const Sheet& s, const std::string& folder, std::string& tiff, std::string& png) {
  tiff = folder + "/" + s.name + "-tiled.tif";
  png = folder + "/" + s.name + "-strip.png";
  if (exists(tiff) && exists(png)) return;
  std::fprintf(stderr, "making %s and %s ...\n", tiff.c_str(), png.c_str());
  const std::string raw = folder + "/" + s.name + "-making.tif";
  char** options = nullptr;
  options = CSLSetNameValue(options, "TILED", "YES");
  options = CSLSetNameValue(options, "COMPRESS", "DEFLATE");
  options = CSLSetNameValue(options, "ZLEVEL", "1");
  options = CSLSetNameValue(options, "BIGTIFF", "IF_SAFER");
  GDALDatasetH d = GDALCreate(GDALGetDriverByName("GTiff"), raw.c_str(), s.width, s.height, 1, GDT_Byte, options);
  CSLDestroy(options);
  if (!d) {
    std::fprintf(stderr, "cannot create %s: %s\n", raw.c_str(), CPLGetLastErrorMsg());
    std::exit(1);
  }
  const std::string res = std::to_string(s.dpi);
  GDALSetMetadataItem(d, "TIFFTAG_XRESOLUTION", res.c_str(), nullptr);
  GDALSetMetadataItem(d, "TIFFTAG_YRESOLUTION", res.c_str(), nullptr);
  GDALSetMetadataItem(d, "TIFFTAG_RESOLUTIONUNIT", "2", nullptr);
  std::vector<std::uint8_t> band(static_cast<std::size_t>(s.width) * 256), row(static_cast<std::size_t>(s.width));
  for (int y = 0; y < s.height; y += 256) {
    const int n = std::min(256, s.height - y);
    for (int r = 0; r < n; ++r) {
      drawRow(s, y + r, row);
      std::memcpy(band.data() + static_cast<std::size_t>(r) * s.width, row.data(), row.size());
    }
    if (GDALRasterIO(GDALGetRasterBand(d, 1), GF_Write, 0, y, s.width, n, band.data(), s.width, n, GDT_Byte, 0, 0) !=
        CE_None) {
      std::fprintf(stderr, "write failed: %s\n", CPLGetLastErrorMsg());
      std::exit(1);
    }
  }
  // The PNG from the drawing, in strips as every PNG is.
  char** pngOptions = CSLSetNameValue(nullptr, "ZLEVEL", "6");
  GDALDatasetH p = GDALCreateCopy(GDALGetDriverByName("PNG"), png.c_str(), d, FALSE, pngOptions, nullptr, nullptr);
  CSLDestroy(pngOptions);
  if (!p) {
    std::fprintf(stderr, "cannot write %s: %s\n", png.c_str(), CPLGetLastErrorMsg());
    std::exit(1);
  }
  GDALClose(p);
  int factors[] = {2, 4, 8, 16, 32, 64};
  if (GDALBuildOverviews(d, "AVERAGE", 6, factors, 0, nullptr, nullptr, nullptr) != CE_None) {
    std::fprintf(stderr, "overviews failed: %s\n", CPLGetLastErrorMsg());
    std::exit(1);
  }
  GDALClose(d);
  std::rename(raw.c_str(), tiff.c_str());
}

struct Figures {
  double firstViewMs = 0;
  double frameMedianMs = 0, frame95Ms = 0, frameWorstMs = 0;
  int frames = 0;
  double peakMiB = 0;
  bool ok = true;
};

// Runs `work` in a child; its figures come back through a pipe, its peak
// memory from wait4.
Figures inChild(const std::function<Figures()>& work) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Figures f;
    try {
      f = work();
    } catch (const platform::PlatformFailure& e) {
      std::fprintf(stderr, "failed: %s %s\n", e.message().c_str(), e.detail().c_str());
      f.ok = false;
    }
    if (write(fds[1], &f, sizeof f) != sizeof f) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Figures f;
  if (read(fds[0], &f, sizeof f) != sizeof f) f.ok = false;
  close(fds[0]);
  int status = 0;
  rusage usage {};
  wait4(pid, &status, 0, &usage);
  f.peakMiB = usage.ru_maxrss / 1024.0;
  return f;
}

// The sheet window's path: open the scan, its levels (building the cache
// when it is not there), paint the fitted view until it is sharp, then pan
// and zoom, one frame each, as a person does.
Figures station(const std::string& path, double dpi, const std::string& cacheRoot, bool frames) {
  GDALAllRegister();
  Figures f;
  const Clock::time_point start = Clock::now();
  std::string why;
  std::unique_ptr<platform::SheetImage> image = platform::openScan(path, dpi, why);
  if (!image) throw platform::PlatformFailure(platform::FailureKind::DeviceUnavailable, "open: " + why);
  const platform::LevelsPlan plan = platform::planLevels(*image, path, cacheRoot);
  std::string note;
  std::unique_ptr<platform::SheetLevels> levels = platform::openLevels(*image, plan, nullptr, note);
  if (!levels) throw platform::PlatformFailure(platform::FailureKind::DeviceFault, "levels: " + note);
  platform::SheetTiles tiles(*levels);
  platform::SheetView view;
  view.setSheet(static_cast<double>(image->width()), static_cast<double>(image->height()));
  view.setWindow(kWindowW, kWindowH);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(kWindowW) * kWindowH), shown(out.size());
  std::uint32_t grey[256];
  for (std::uint32_t i = 0; i < 256; ++i) grey[i] = (i << 16) | (i << 8) | i;
  while (!tiles.paint(view, out.data(), kWindowW, grey, 0x404040, kReadMs)) {
  }
  f.firstViewMs = msSince(start);
  if (!frames) return f;
  // A session of frames: zoom in by wheel notches about places of the
  // sheet, pan in drags of 40 pixels, zoom out again. Each frame paints
  // (reading for at most 8 ms) and copies the picture as the window does.
  std::vector<double> times;
  const auto frame = [&] {
    const Clock::time_point t = Clock::now();
    tiles.paint(view, out.data(), kWindowW, grey, 0x404040, kReadMs);
    std::memcpy(shown.data(), out.data(), out.size() * sizeof(std::uint32_t));
    times.push_back(msSince(t));
  };
  const double places[][2] = {{0.3, 0.3}, {0.7, 0.6}, {0.5, 0.9}};
  for (const auto& p : places) {
    for (int i = 0; i < 16; ++i) {
      view.zoomAt(std::sqrt(2.0), p[0] * kWindowW, p[1] * kWindowH);
      frame();
    }
    for (int i = 0; i < 60; ++i) {
      view.panBy(i < 30 ? 40 : -25, i % 2 ? 30 : -10);
      frame();
    }
    for (int i = 0; i < 16; ++i) {
      view.zoomAt(1 / std::sqrt(2.0), p[0] * kWindowW, p[1] * kWindowH);
      frame();
    }
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  f.frames = static_cast<int>(times.size());
  f.frameMedianMs = sorted[sorted.size() / 2];
  f.frame95Ms = sorted[sorted.size() * 95 / 100];
  f.frameWorstMs = sorted.back();
  return f;
}

// The whole image decoded into memory, as a plain viewer does, then the
// fitted view taken from it.
Figures wholeDecode(const std::string& path) {
  GDALAllRegister();
  Figures f;
  const Clock::time_point start = Clock::now();
  GDALDatasetH d = GDALOpen(path.c_str(), GA_ReadOnly);
  if (!d) throw platform::PlatformFailure(platform::FailureKind::DeviceUnavailable, std::string("open: ") + CPLGetLastErrorMsg());
  const int w = GDALGetRasterXSize(d), h = GDALGetRasterYSize(d);
  std::vector<std::uint8_t> all(static_cast<std::size_t>(w) * h);
  if (GDALRasterIO(GDALGetRasterBand(d, 1), GF_Read, 0, 0, w, h, all.data(), w, h, GDT_Byte, 0, 0) != CE_None) f.ok = false;
  GDALClose(d);
  f.firstViewMs = msSince(start);
  volatile std::uint8_t keep = all[all.size() / 2];
  (void)keep;
  return f;
}

// GDAL's own reading of the fitted view: the whole image into a buffer the
// size of the view (GDAL takes the overviews where the file has them).
Figures gdalOverview(const std::string& path) {
  GDALAllRegister();
  Figures f;
  const Clock::time_point start = Clock::now();
  GDALDatasetH d = GDALOpen(path.c_str(), GA_ReadOnly);
  if (!d) throw platform::PlatformFailure(platform::FailureKind::DeviceUnavailable, std::string("open: ") + CPLGetLastErrorMsg());
  const int w = GDALGetRasterXSize(d), h = GDALGetRasterYSize(d);
  const double scale = std::min(static_cast<double>(kWindowW) / w, static_cast<double>(kWindowH) / h);
  const int ow = std::max(1, static_cast<int>(w * scale)), oh = std::max(1, static_cast<int>(h * scale));
  std::vector<std::uint8_t> view(static_cast<std::size_t>(ow) * oh);
  if (GDALRasterIO(GDALGetRasterBand(d, 1), GF_Read, 0, 0, w, h, view.data(), ow, oh, GDT_Byte, 0, 0) != CE_None) {
    f.ok = false;
  }
  GDALClose(d);
  f.firstViewMs = msSince(start);
  return f;
}

void print(const char* sheet, const char* what, const Figures& f) {
  if (!f.ok) {
    std::printf("| %s | %s | failed | | |\n", sheet, what);
    return;
  }
  char frames[96] = "";
  if (f.frames > 0) std::snprintf(frames, sizeof frames, "%.2f / %.2f / %.2f (%d frames)", f.frameMedianMs, f.frame95Ms,
                                  f.frameWorstMs, f.frames);
  std::printf("| %s | %s | %.0f | %s | %.0f |\n", sheet, what, f.firstViewMs, frames, f.peakMiB);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "build/sheet-bench";
  const std::string which = argc > 2 ? argv[2] : "all";
  ::mkdir(folder.c_str(), 0755);
  std::printf("| sheet | case | first view (ms) | pan/zoom frame median / 95th / worst (ms) | peak memory (MiB) |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Sheet* s : {&kA4, &kA0}) {
    if (which != "all" && which.rfind(s->name, 0) != 0 && !(which == "a4" && s == &kA4) &&
        !(which == "a0" && s == &kA0)) {
      continue;
    }
    // Made in a child too, so that the parent the cases are forked from
    // stays small and each case's peak is its own.
    const std::string tiff = folder + "/" + s->name + "-tiled.tif", png = folder + "/" + s->name + "-strip.png";
    inChild([&] {
      std::string t, p;
      GDALAllRegister();
      makeSheets(*s, folder, t, p);
      return Figures{};
    });
    const std::string cache = folder + "/cache-" + s->name;
    std::string clear = "rm -rf '" + cache + "'";
    if (std::system(clear.c_str()) != 0) return 1;
    print(s->name, "mirudan, tiled TIFF", inChild([&] { return station(tiff, s->dpi, cache, true); }));
    print(s->name, "mirudan, strip PNG, first time", inChild([&] { return station(png, s->dpi, cache, false); }));
    print(s->name, "mirudan, strip PNG, later", inChild([&] { return station(png, s->dpi, cache, true); }));
    print(s->name, "whole-image decode, TIFF", inChild([&] { return wholeDecode(tiff); }));
    print(s->name, "whole-image decode, PNG", inChild([&] { return wholeDecode(png); }));
    print(s->name, "GDAL overview read of the view, TIFF", inChild([&] { return gdalOverview(tiff); }));
    print(s->name, "GDAL overview read of the view, PNG", inChild([&] { return gdalOverview(png); }));
  }
  return 0;
}
