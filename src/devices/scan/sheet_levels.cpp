/*
 * Supplies a scan at successively halved sizes, so that a reduced view need not be made from the
 * full-size pixels at each read. planLevels decides where the levels come from, and openLevels
 * carries that out with levels held in memory, read from the scan itself, or kept in a disk cache
 * of one TIFF per level. Memory and cache are both filled by cascade, which halves the scan band
 * by band. A cache folder counts as finished only through its mark file, whose time also orders
 * the trimming. A cache that cannot be used falls back to reading in place, with a note.
 */
#include "devices/scan/sheet_levels.h"

#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/system/failure.h"

namespace mirudan::platform {

namespace {

constexpr int kTile = 256;

void setUpGdal() {
  static bool done = false;
  if (done) return;
  done = true;
  GDALAllRegister();
}

// Never returns an empty string: openLevels takes an empty reason from build to mean that the
// user's progress callback stopped it, not that something failed.
std::string gdalReason() {
  const char* text = CPLGetLastErrorMsg();
  return text && *text ? std::string(text) : std::string("GDAL gave no reason");
}

// Reduces `rows` rows of `width` grey levels by two in both directions: each
// output pixel the mean of the (up to) four it covers, rounded to the nearest.
void reduceBand(const std::uint8_t* src, std::int64_t width, std::int64_t rows, std::vector<std::uint8_t>& out) {
  // Odd sizes round up, so the last column or row is kept: 5 x 3 pixels become 3 x 2.
  const std::int64_t ow = (width + 1) / 2, oh = (rows + 1) / 2;
  out.resize(static_cast<std::size_t>(ow * oh));
  for (std::int64_t r = 0; r < oh; ++r) {
    const std::uint8_t* a = src + 2 * r * width;
    // An odd last row has no partner and is paired with itself, which leaves its mean unchanged.
    const std::uint8_t* b = 2 * r + 1 < rows ? a + width : a;
    std::uint8_t* o = out.data() + r * ow;
    const std::int64_t pairs = width / 2;
    for (std::int64_t c = 0; c < pairs; ++c) {
      const unsigned sum = a[2 * c] + a[2 * c + 1] + b[2 * c] + b[2 * c + 1];
      // Adding 2 before the division rounds to the nearest: 10, 11, 12 and 13 sum to 46, and 48 /
      // 4 gives 12 for a mean of 11.5.
      o[c] = static_cast<std::uint8_t>((sum + 2) / 4);
    }
    // The odd last column covers one pixel in each of the two rows, so it is a mean of two.
    if (width % 2 != 0) o[pairs] = static_cast<std::uint8_t>((a[width - 1] + b[width - 1] + 1) / 2);
  }
}

// Reads the scan in bands of whole rows from the top and hands each level's
// rows to `sink(level, firstRow, rows, data)` as they are made. `progress`
// stops it when it returns false (then false).
template <class Sink>
bool cascade(SheetImage& image, int levels, Sink&& sink, const std::function<bool(double)>& progress) {
  const std::int64_t w = image.width(), h = image.height();
  // The band height is a power of two that can be halved levels - 1 times, so each band starts on
  // a whole row at every level and only the last band can have an odd number of rows. With 10
  // levels it is 512: in a scan 600 rows high the second band starts at row 512 with 88 rows,
  // which on level 1 is row 256 with 44 rows, ending at the 300 rows that level has.
  const std::int64_t band = std::max<std::int64_t>(kTile, std::int64_t{1} << (levels - 1));
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(w * band)), a, b;
  for (std::int64_t y = 0; y < h; y += band) {
    const std::int64_t n = std::min(band, h - y);
    image.readGrey({0, y, w, n}, std::span<std::uint8_t>(rows.data(), static_cast<std::size_t>(w * n)));
    sink(0, y, n, rows.data());
    const std::uint8_t* cur = rows.data();
    std::int64_t cw = w, cn = n;
    for (int k = 1; k < levels; ++k) {
      // The two buffers take turns, because cur still points into the one filled for the level
      // before.
      std::vector<std::uint8_t>& next = k % 2 ? a : b;
      reduceBand(cur, cw, cn, next);
      cw = (cw + 1) / 2;
      cn = (cn + 1) / 2;
      cur = next.data();
      sink(k, y >> k, cn, cur);
    }
    // Asked once a band, after the band has reached all levels; the share done is exactly 1 at the
    // last band.
    if (progress && !progress(static_cast<double>(y + n) / static_cast<double>(h))) return false;
  }
  return true;
}

class MemoryLevels : public SheetLevels {
 public:
  MemoryLevels(std::int64_t w, std::int64_t h) : w_(w), h_(h), n_(levelCount(w, h)), data_(static_cast<std::size_t>(n_)) {
    for (int k = 0; k < n_; ++k) data_[k].resize(static_cast<std::size_t>(levelWidth(k) * levelHeight(k)));
  }
  int count() const override { return n_; }
  std::int64_t width() const override { return w_; }
  std::int64_t height() const override { return h_; }
  void put(int k, std::int64_t y, std::int64_t rows, const std::uint8_t* src) {
    // Rows are whole and packed without gaps, as cascade hands them out, so one copy places the
    // entire band.
    std::memcpy(data_[k].data() + y * levelWidth(k), src, static_cast<std::size_t>(rows * levelWidth(k)));
  }
  void read(int k, const PixelWindow& win, std::span<std::uint8_t> out) override {
    const std::int64_t lw = levelWidth(k);
    for (std::int64_t r = 0; r < win.height; ++r) {
      std::memcpy(out.data() + r * win.width, data_[k].data() + (win.y + r) * lw + win.x,
                  static_cast<std::size_t>(win.width));
    }
  }

 private:
  std::int64_t w_, h_;
  int n_;
  // Has to stay declared after n_: members are initialised in declaration order, and the number of
  // levels sizes this vector.
  std::vector<std::vector<std::uint8_t>> data_;
};

class InPlaceLevels : public SheetLevels {
 public:
  explicit InPlaceLevels(SheetImage& image) : image_(image), n_(levelCount(image.width(), image.height())) {}
  int count() const override { return n_; }
  std::int64_t width() const override { return image_.width(); }
  std::int64_t height() const override { return image_.height(); }
  void read(int k, const PixelWindow& win, std::span<std::uint8_t> out) override {
    if (k == 0) {
      image_.readGrey(win, out);
      return;
    }
    // One pixel of level k stands for 2^k pixels each way, so the window is scaled up and then cut
    // at the scan's edge. For a scan 1001 wide, the pixel at x = 250 on level 2 starts at 1000 and
    // would span 4 columns, of which only 1 exists.
    PixelWindow src{win.x << k, win.y << k, win.width << k, win.height << k};
    src.width = std::min(src.width, image_.width() - src.x);
    src.height = std::min(src.height, image_.height() - src.y);
    image_.readReduced(src, static_cast<int>(win.width), static_cast<int>(win.height), out);
  }

 private:
  SheetImage& image_;
  int n_;
};

std::string levelFile(const std::string& folder, int k) { return folder + "/level-" + std::to_string(k) + ".tif"; }
std::string completeFile(const std::string& folder) { return folder + "/complete"; }

// Reads levels from the files of a cache folder. A null entry in sets_ marks a level without a
// file, which is read from the scan instead; that is level 0 when the cache is not full. The image
// is only borrowed and has to outlive this object.
class CacheLevels : public SheetLevels {
 public:
  CacheLevels(SheetImage& image, bool full) : image_(image), full_(full), n_(levelCount(image.width(), image.height())) {}
  ~CacheLevels() override {
    for (GDALDatasetH d : sets_) {
      if (d) GDALClose(d);
    }
  }
  int count() const override { return n_; }
  std::int64_t width() const override { return image_.width(); }
  std::int64_t height() const override { return image_.height(); }

  // Opens the level files; false when one is missing or of another size.
  bool open(const std::string& folder) {
    // Overwrites the handles without closing them, so an object is opened only once. After a
    // failure the files already opened stay here for the destructor to close.
    sets_.assign(static_cast<std::size_t>(n_), nullptr);
    for (int k = full_ ? 0 : 1; k < n_; ++k) {
      sets_[k] = GDALOpen(levelFile(folder, k).c_str(), GA_ReadOnly);
      if (!sets_[k] || GDALGetRasterXSize(sets_[k]) != levelWidth(k) || GDALGetRasterYSize(sets_[k]) != levelHeight(k)) {
        return false;
      }
    }
    return true;
  }

  void read(int k, const PixelWindow& win, std::span<std::uint8_t> out) override {
    if (!sets_[k]) {
      image_.readGrey(win, out);
      return;
    }
    CPLErr e = GDALRasterIO(GDALGetRasterBand(sets_[k], 1), GF_Read, static_cast<int>(win.x), static_cast<int>(win.y),
                            static_cast<int>(win.width), static_cast<int>(win.height), out.data(),
                            static_cast<int>(win.width), static_cast<int>(win.height), GDT_Byte, 0, 0);
    if (e != CE_None) throw PlatformFailure(FailureKind::DeviceFault, "sheet levels: " + gdalReason());
  }

 private:
  SheetImage& image_;
  bool full_;
  int n_;
  std::vector<GDALDatasetH> sets_;
};

// The cache's own folders: "levels-" and 16 hexadecimal digits.
bool isLevelsFolderName(const char* name) {
  if (std::strncmp(name, "levels-", 7) != 0 || std::strlen(name) != 7 + 16) return false;
  for (const char* c = name + 7; *c; ++c) {
    if (!std::isxdigit(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

// The files a build writes into a levels folder.
bool isLevelsFileName(const char* name) {
  if (std::strcmp(name, "complete") == 0) return true;
  unsigned k = 0;
  char tail[8] = {};
  // Both parts have to match, and the tail is cut at 7 characters: level-3.tif passes, while
  // level-3.tif.aux.xml leaves the tail .tif.au and is refused.
  return std::sscanf(name, "level-%u%7s", &k, tail) == 2 && std::strcmp(tail, ".tif") == 0;
}

// What trimCache learns of one cache folder. An empty folder name marks an entry that is already
// removed.
struct KeptLevels {
  std::string folder;
  std::int64_t bytes = 0;
  std::int64_t lastUse = 0;  // the time of the complete mark (nanoseconds), or of the folder
  bool complete = false;
};

// Removes a levels folder: its own files, then the folder, which stays when
// anything else is in it.
void removeLevels(const std::string& folder) {
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (isLevelsFileName(e->d_name)) ::unlink((folder + "/" + e->d_name).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(folder.c_str());
}

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Keeps the cache under `root` within `limit` bytes after `current` was
// built: the folders of the scans shown least recently go first, and a
// build that never finished (a run killed while building) goes once it is
// an hour old. Only the cache's own folders and files are touched, never a
// link or another name; `current` is kept.
void trimCache(const std::string& root, const std::string& current, std::int64_t limit) {
  DIR* d = ::opendir(root.c_str());
  if (d == nullptr) return;
  std::vector<KeptLevels> kept;
  while (const dirent* e = ::readdir(d)) {
    if (!isLevelsFolderName(e->d_name)) continue;
    KeptLevels k;
    k.folder = root + "/" + e->d_name;
    struct stat st {};
    // lstat does not follow links, so a link named like a levels folder is not taken for a
    // directory.
    if (::lstat(k.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    k.lastUse = nanoseconds(st.st_mtim);
    if (DIR* inner = ::opendir(k.folder.c_str())) {
      while (const dirent* f = ::readdir(inner)) {
        struct stat fs {};
        if (!isLevelsFileName(f->d_name) || ::lstat((k.folder + "/" + f->d_name).c_str(), &fs) != 0) continue;
        // Counts the space taken on disk, in the 512-byte units of st_blocks, rather than the
        // length of the file.
        k.bytes += static_cast<std::int64_t>(fs.st_blocks) * 512;
        if (std::strcmp(f->d_name, "complete") == 0) {
          k.complete = true;
          // The mark's time replaces the folder's, since markUsed renews the mark whenever
          // finished levels are opened again.
          k.lastUse = nanoseconds(fs.st_mtim);
        }
      }
      ::closedir(inner);
    }
    kept.push_back(k);
  }
  ::closedir(d);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A younger folder without a mark may belong to another run that is still building it, so this
  // pass leaves it.
  const std::int64_t anHourAgo = nanoseconds(now) - std::int64_t{3600} * 1'000'000'000;
  std::int64_t total = 0;
  for (KeptLevels& k : kept) {
    if (k.folder != current && !k.complete && k.lastUse < anHourAgo) {
      removeLevels(k.folder);
      // With no bytes and no name, the entry adds nothing to the total and is passed over in the
      // loop below.
      k.bytes = 0;
      k.folder.clear();
    }
    total += k.bytes;
  }
  // Oldest use first. With a limit of 10 and folders of 6, 3 and 4, the total of 13 falls to 7
  // once the first is gone, and the loop stops. The current folder is kept even if it exceeds the
  // limit alone.
  std::sort(kept.begin(), kept.end(), [](const KeptLevels& a, const KeptLevels& b) { return a.lastUse < b.lastUse; });
  for (const KeptLevels& k : kept) {
    if (total <= limit) break;
    if (k.folder.empty() || k.folder == current) continue;
    removeLevels(k.folder);
    total -= k.bytes;
  }
}

// Marks the levels as shown now, for the trimming's order.
void markUsed(const std::string& folder) { ::utimensat(AT_FDCWD, completeFile(folder).c_str(), nullptr, 0); }

bool makeFolders(const std::string& path) {
  // Creates each leading part in turn, for /a/b first /a and then /a/b. Starting at 1 skips the
  // root slash, and a part that already exists is no failure.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      const std::string part = path.substr(0, at);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

std::string cacheRootFor(const std::string& given) {
  if (!given.empty()) return given;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // Relative values are ignored, as they would make the cache depend on the working directory. If
  // neither variable helps, the empty result makes planLevels read the scan in place.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/mirudan";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/mirudan";
  return {};
}

// The cache folder's name: a hash of the scan's full path, size and time of
// change.
std::string keyOf(const std::string& path) {
  char resolved[PATH_MAX];
  // Resolving links and relative parts lets one scan share a folder however it is named; if that
  // fails, the path is used as given. Size and time are in the key too, so a changed scan gets a
  // new folder, and the old one waits for trimCache.
  const std::string full = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  struct stat st {};
  ::stat(path.c_str(), &st);
  char tail[96];
  std::snprintf(tail, sizeof tail, "|%lld|%lld.%09ld", static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (char c : full + tail) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "levels-%016" PRIx64, hash);
  return name;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Writes the levels into `folder`; false (with the files removed) when
// stopped or when a file cannot be written (`why` then says why).
bool build(SheetImage& image, bool full, const std::string& folder, const std::function<bool(double)>& progress,
           std::string& why) {
  const int n = levelCount(image.width(), image.height());
  GDALDriverH tiff = GDALGetDriverByName("GTiff");
  if (!tiff) {
    why = "GDAL has no GTiff driver";
    return false;
  }
  char** options = nullptr;
  options = CSLSetNameValue(options, "TILED", "YES");
  options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
  options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
  options = CSLSetNameValue(options, "COMPRESS", "DEFLATE");
  options = CSLSetNameValue(options, "ZLEVEL", "1");
  options = CSLSetNameValue(options, "NUM_THREADS", "4");
  options = CSLSetNameValue(options, "BIGTIFF", "IF_SAFER");
  std::vector<GDALDatasetH> sets(static_cast<std::size_t>(n), nullptr);
  bool ok = true;
  const auto closeAll = [&] {
    for (GDALDatasetH& d : sets) {
      if (d) GDALClose(d);
      d = nullptr;
    }
  };
  // Without full, level 0 gets no file: its entry stays null, and the sink drops the rows cascade
  // hands it.
  for (int k = full ? 0 : 1; k < n && ok; ++k) {
    sets[k] = GDALCreate(tiff, levelFile(folder, k).c_str(), static_cast<int>(SheetLevels::reduced(image.width(), k)),
                         static_cast<int>(SheetLevels::reduced(image.height(), k)), 1, GDT_Byte, options);
    if (!sets[k]) {
      why = gdalReason();
      ok = false;
    }
  }
  CSLDestroy(options);
  if (ok) {
    const auto sink = [&](int k, std::int64_t y, std::int64_t rows, const std::uint8_t* data) {
      if (!ok || !sets[k]) return;
      const int w = GDALGetRasterXSize(sets[k]);
      CPLErr e = GDALRasterIO(GDALGetRasterBand(sets[k], 1), GF_Write, 0, static_cast<int>(y), w,
                              static_cast<int>(rows), const_cast<std::uint8_t*>(data), w, static_cast<int>(rows),
                              GDT_Byte, 0, 0);
      if (e != CE_None) {
        why = gdalReason();
        ok = false;
      }
    };
    // Two things end the cascade early: a failed write, which has cleared ok and set why, and the
    // caller's progress returning false.
    const bool finished = cascade(image, n, sink, [&](double done) { return ok && (!progress || progress(done)); });
    // An empty reason tells openLevels that the build was stopped, so it returns null instead of
    // falling back.
    if (!finished && ok) why.clear();  // stopped
    ok = ok && finished;
  }
  // Closing writes out the blocks GDAL still holds, so it comes before the mark is made: a run
  // killed earlier leaves a folder without a mark, which is not taken as built.
  closeAll();
  if (ok) {
    std::FILE* f = std::fopen(completeFile(folder).c_str(), "w");
    ok = f != nullptr && std::fclose(f) == 0;
    if (!ok) why = std::strerror(errno);
  }
  if (!ok) {
    for (int k = 0; k < n; ++k) ::unlink(levelFile(folder, k).c_str());
    ::unlink(completeFile(folder).c_str());
  }
  return ok;
}

}  // namespace

LevelsPlan planLevels(const SheetImage& image, const std::string& path, const std::string& cacheRoot,
                      std::int64_t memoryPixels) {
  LevelsPlan plan;
  // A small scan keeps the plan's starting values, and the file is not opened here.
  if (image.width() * image.height() <= memoryPixels) return plan;
  setUpGdal();
  bool tiled = false, overviews = false;
  // A file that does not open here is no error: it counts as neither tiled nor with overviews, and
  // GDAL's message is kept quiet.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  CPLPopErrorHandler();
  if (ds) {
    GDALDriverH driver = GDALGetDatasetDriver(ds);
    GDALRasterBandH band = GDALGetRasterCount(ds) > 0 ? GDALGetRasterBand(ds, 1) : nullptr;
    if (band && driver && std::strcmp(GDALGetDriverShortName(driver), "GTiff") == 0) {
      int bx = 0, by = 0;
      GDALGetBlockSize(band, &bx, &by);
      // A strip is as wide as the image, so only blocks narrower than that count as tiles. In a
      // scan 10000 wide, 256 x 256 blocks are tiles and 10000 x 64 blocks are strips.
      tiled = by > 1 && bx < GDALGetRasterXSize(ds);
      const int count = GDALGetOverviewCount(band);
      if (count > 0) {
        GDALRasterBandH last = GDALGetOverview(band, count - 1);
        // The smallest overview has to be small enough for the most reduced views. For a scan of
        // 40000 pixels, one reduced by 16 is 2500 and does not do; one reduced by 32 is 1250 and
        // does.
        overviews = last && std::max(GDALGetRasterBandXSize(last), GDALGetRasterBandYSize(last)) <= 2048;
      }
    }
    GDALClose(ds);
  }
  if (tiled && overviews) {
    plan.source = LevelsSource::InPlace;
    return plan;
  }
  const std::string root = cacheRootFor(cacheRoot);
  if (root.empty()) {
    plan.source = LevelsSource::InPlace;
    return plan;
  }
  plan.source = LevelsSource::Cache;
  // Without tiles, a small window means decoding whole rows, so level 0 is copied into the tiled
  // cache as well. A tiled scan serves level 0 itself.
  plan.full = !tiled;
  plan.folder = root + "/" + keyOf(path);
  plan.built = fileExists(completeFile(plan.folder));
  return plan;
}

std::unique_ptr<SheetLevels> inPlaceLevels(SheetImage& image) { return std::make_unique<InPlaceLevels>(image); }

// Null means only that progress stopped the build. A cache that cannot be made or read back gives
// in-place levels, with note saying why.
std::unique_ptr<SheetLevels> openLevels(SheetImage& image, const LevelsPlan& plan,
                                        const std::function<bool(double)>& progress, std::string& note) {
  switch (plan.source) {
    case LevelsSource::Memory: {
      auto levels = std::make_unique<MemoryLevels>(image.width(), image.height());
      cascade(image, levels->count(), [&](int k, std::int64_t y, std::int64_t rows, const std::uint8_t* data) {
        levels->put(k, y, rows, data);
      }, nullptr);
      return levels;
    }
    case LevelsSource::InPlace:
      return inPlaceLevels(image);
    case LevelsSource::Cache:
      break;
  }
  setUpGdal();
  auto levels = std::make_unique<CacheLevels>(image, plan.full);
  // A marked folder whose files are missing or of the wrong size is built anew. Its mark is
  // removed first, so that an interrupted rebuild does not pass for a finished one.
  if (plan.built && levels->open(plan.folder)) {
    markUsed(plan.folder);
    return levels;
  }
  std::string why;
  ::unlink(completeFile(plan.folder).c_str());
  if (!makeFolders(plan.folder)) {
    note = "the reduced levels cannot be kept in " + plan.folder + ": " + std::strerror(errno) +
           "; the scan is read in place";
    return inPlaceLevels(image);
  }
  if (!build(image, plan.full, plan.folder, progress, why)) {
    if (why.empty()) return nullptr;  // stopped
    note = "the reduced levels cannot be kept in " + plan.folder + ": " + why + "; the scan is read in place";
    return inPlaceLevels(image);
  }
  const std::size_t slash = plan.folder.find_last_of('/');
  // The cache grows only through a build, so it is trimmed only here; the folder's parent is the
  // cache root.
  if (slash != std::string::npos) trimCache(plan.folder.substr(0, slash), plan.folder, plan.cacheBytes);
  levels = std::make_unique<CacheLevels>(image, plan.full);
  if (!levels->open(plan.folder)) {
    note = "the reduced levels written to " + plan.folder + " cannot be read back: " + gdalReason() +
           "; the scan is read in place";
    return inPlaceLevels(image);
  }
  return levels;
}

}  // namespace mirudan::platform
