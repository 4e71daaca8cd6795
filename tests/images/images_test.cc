/*
 * Checks how uploaded images are named, stored, found again and deleted, and how thumbnails and
 * verification treat good, damaged and disallowed bytes. The storage tests share a small harness
 * that takes uploads through staging, row insertion, commit and keeping the files, then reads the
 * rows back to compare them with the folder. The thumbnail tests encode their input in memory with
 * vips, which has to be started first, and decode the resulting Base64 JPEG to compare size, bands
 * and colours. Colours are compared with a tolerance because JPEG is lossy. Two tests go through
 * the HTTP client or the saving path to show that the pieces fit together.
 */
#include "images/images.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include "common/base64.h"
#include "common/values.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TestApp;
using test::write_file;

// A program directory with its database and one trade of the active account.
struct Journal {
  TestApp app{false};
  std::string trade_id = new_uuid();

  // Inserts the trade directly, so that image rows have a trade to belong to without going through
  // the HTTP interface. The account id is dereferenced unchecked: the program directory set up by
  // the member above must already have an active account.
  Journal() {
    auto db = get_db(app.ctx().db_path);
    SQLite::Statement insert(db,
                             "INSERT INTO trades (id, date, model_type, direction, account_id) "
                             "VALUES (?, '2026-01-02', 'continuation', 'long', ?)");
    insert.bind(1, trade_id);
    insert.bind(2, *get_active_account_id(db));
    insert.exec();
  }

  const Ctx& ctx() const { return app.ctx(); }

  struct Row {
    std::string id, filename, filepath, thumbnail;
    std::int64_t sort_order;
  };
  // Ordering by sort_order lets the tests match rows to expectations by index. Only rows of this
  // journal's trade are returned.
  std::vector<Row> rows() const {
    auto db = get_db(ctx().db_path);
    SQLite::Statement q(db,
                        "SELECT id, filename, filepath, thumbnail, sort_order FROM trade_images "
                        "WHERE trade_id = ? ORDER BY sort_order");
    q.bind(1, trade_id);
    std::vector<Row> out;
    while (q.executeStep())
      out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                     q.getColumn(3).getString(), q.getColumn(4).getInt64()});
    return out;
  }

  // Files are staged before the transaction opens, so a failed write leaves the database
  // untouched. The order of declarations matters on an early return: the transaction and the
  // connection are destroyed first, and the staged files, not marked as kept, are removed last.
  // Calling keep() only after the commit means that a failing commit does not leave files without
  // rows.
  void save(const std::vector<ImageUpload>& uploads, std::int64_t first, bool commit = true) {
    StagedImages staged = stage_uploaded_images(ctx(), uploads);
    auto db = get_db(ctx().db_path);
    WriteTransaction tx(db);
    staged.insert_rows(db, trade_id, first);
    if (!commit) return;
    tx.commit();
    staged.keep();
  }
};

// The default content is no image, so tests about naming and numbering get an empty thumbnail and
// need no encoder.
ImageUpload image_part(std::string_view filename, std::string_view content = "not an image") {
  return ImageUpload{filename, content};
}

// Skipped uploads still use up a position: "a.b.jpeg" is at position 3, so with first = 5 its sort
// order is 8, although only one earlier file was kept. Names without an allowed extension, or with
// nothing but dots before it, are skipped, whereas an empty file with a good name is kept.
TEST(SaveUploadedImages, NamesFilesByIdentifierAndLowerCasedExtensionAndNumbersEveryPosition) {
  Journal journal;
  // Position: 0 skipped, 1 kept, ... the sort order is first + position.
  journal.save({image_part(".png"), image_part("chart.PNG", "first"), image_part("notes.txt"),
                image_part("a.b.jpeg", "second"), image_part(""), image_part("chart"),
                image_part("C:\\shots\\x.gif", "third"), image_part("..png"), image_part("dir.png/x"),
                image_part("shots/y.WebP", "fourth"), image_part("z.bmp", "fifth"), image_part("q.jpg", "")},
               5);
  struct Expected {
    const char* filename;
    const char* ext;
    const char* content;
    std::int64_t sort_order;
  };
  const Expected expected[] = {{"chart.PNG", ".png", "first", 6},
                               {"a.b.jpeg", ".jpeg", "second", 8},
                               {"C:\\shots\\x.gif", ".gif", "third", 11},
                               {"shots/y.WebP", ".webp", "fourth", 14},
                               {"z.bmp", ".bmp", "fifth", 15},
                               {"q.jpg", ".jpg", "", 16}};
  const auto rows = journal.rows();
  // Fatal on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(rows.size(), std::size(expected));
  const fs::path folder = fs::absolute(journal.ctx().uploads_dir);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].filename);
    EXPECT_TRUE(is_valid_uuid(rows[i].id));
    EXPECT_EQ(rows[i].filename, expected[i].filename);
    // The stored path is absolute and built from the row's own id, so two uploads with the same
    // name cannot collide. The client's name survives only in the filename column.
    EXPECT_EQ(rows[i].filepath, (folder / (rows[i].id + expected[i].ext)).string());
    EXPECT_EQ(read_file(rows[i].filepath), expected[i].content);
    EXPECT_EQ(rows[i].sort_order, expected[i].sort_order);
    EXPECT_EQ(rows[i].thumbnail, "");  // none of these holds an image
  }
  // Counting the folder's entries shows that skipped uploads left no file behind, which the rows
  // alone could not tell.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, std::size(expected));
}

TEST(SaveUploadedImages, WritesNothingToTheDatabaseUnlessTheCallerCommitsAndRemovesUncommittedFiles) {
  Journal journal;
  // Leaves save() before the commit, so both the rolled-back rows and the removal of the two
  // staged files can be observed.
  journal.save({image_part("a.png"), image_part("b.gif")}, 0, /*commit=*/false);
  EXPECT_TRUE(journal.rows().empty());
  EXPECT_TRUE(fs::is_empty(journal.ctx().uploads_dir));
}

TEST(SaveUploadedImages, AFileThatCannotBeWrittenPropagates) {
  Journal journal;
  // Without the folder the staging step has nowhere to write. The exception must reach the caller
  // rather than produce a row whose file is missing.
  fs::remove_all(journal.ctx().uploads_dir);
  EXPECT_ANY_THROW(journal.save({image_part("a.png")}, 0));
  EXPECT_TRUE(journal.rows().empty());
}

TEST(StoredImageFiles, ResolveAtTheStoredPathOrByNameInTheCurrentUploadsFolder) {
  Journal journal;
  const Ctx& ctx = journal.ctx();
  test::TempDir elsewhere;
  const std::string id = new_uuid();
  const fs::path here = ctx.uploads_dir / (id + ".png");
  write_file(here, "x");
  write_file(elsewhere.path() / "other.png", "y");
  // Nothing exists at this path, as if the journal had been moved to another place. Only the file
  // name can lead to the copy in the current uploads folder.
  const std::string moved_from = "/gone/journal/data/uploads/" + id + ".png";

  struct Case {
    std::string stored;
    std::optional<fs::path> expected;
  };
  // The first two cases exist just where the stored path says, even outside the uploads folder.
  // The next two fall back to the file name, which has to be found after backslashes as well as
  // slashes. The fallback takes only names made of an identifier and an image extension, so the
  // rest resolve to nothing.
  const Case cases[] = {
      {here.string(), here},
      {(elsewhere.path() / "other.png").string(), elsewhere.path() / "other.png"},
      {moved_from, ctx.uploads_dir / (id + ".png")},
      {"C:\\old\\data\\uploads\\" + id + ".png", ctx.uploads_dir / (id + ".png")},
      {"/gone/" + new_uuid() + ".png", std::nullopt},  // right form, no such file here either
      {"/gone/" + id + ".txt", std::nullopt},          // not an image name of ours
      {"/gone/" + id, std::nullopt},
      {"/gone/../" + id + ".png/..", std::nullopt},
      {"", std::nullopt},
      {elsewhere.path().string(), std::nullopt},  // a folder is not a file
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_stored_path(ctx, c.stored), c.expected) << c.stored;
}

TEST(StoredImageFiles, RemovalDeletesTheResolvedFileAndReportsFailures) {
  Journal journal;
  const Ctx& ctx = journal.ctx();
  const std::string id = new_uuid();
  const fs::path file = ctx.uploads_dir / (id + ".jpg");
  write_file(file, "x");
  // An empty string means success. The stored path is stale here, so the removal has to go through
  // the same lookup by name, and the file that disappears is the one in the uploads folder.
  EXPECT_EQ(remove_image_file(ctx, "/gone/data/uploads/" + id + ".jpg"), "");
  EXPECT_FALSE(fs::exists(file));
  // Already gone, or never there: a failure text, as for any failed removal.
  EXPECT_NE(remove_image_file(ctx, file.string()), "");
  EXPECT_NE(remove_image_file(ctx, "/nowhere/chart.png"), "");
}

// ---- Thumbnails and verification, on fixtures made with vips itself.

using vips::VImage;

void start_vips() {
  // A static local is initialised once per process, so vips starts on the first call and later
  // calls only check the remembered result. When SetUp calls this, a fatal failure keeps
  // GoogleTest from running the test body.
  static const bool started = VIPS_INIT("kovra-test") == 0;
  ASSERT_TRUE(started);
}

// A w x h image of one colour, one band per value.
VImage solid(int width, int height, std::vector<double> pixel,
             VipsInterpretation interpretation = VIPS_INTERPRETATION_sRGB) {
  // The number of values in the pixel sets the number of bands. Setting the interpretation on a
  // copy changes only the label and not the samples, yet encoders depend on it: four bands may
  // mean RGBA or CMYK.
  return VImage::black(width, height)
      .new_from_image(pixel)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", interpretation));
}

std::string encode(const VImage& image, const char* suffix, vips::VOption* options = nullptr) {
  void* buffer = nullptr;
  std::size_t length = 0;
  // vips allocates the buffer and the caller owns it, so the bytes are copied into the string
  // before g_free releases them.
  image.write_to_buffer(suffix, &buffer, &length, options);
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// The explicit format option is needed because a memory buffer has no file name from which the
// saver could take the format.
std::string bmp(const VImage& image) { return encode(image, ".bmp", VImage::option()->set("format", "bmp")); }

// The decoded thumbnail; empty (0 x 0) when there is none.
VImage decode_thumbnail(const std::string& text) {
  if (text.empty()) return VImage::black(1, 1).crop(0, 0, 1, 1).copy(VImage::option()->set("width", 0));
  auto bytes = base64_decode_strict(text);
  EXPECT_TRUE(bytes) << "thumbnail is not strict Base64";
  if (!bytes) return VImage::black(1, 1);
  EXPECT_TRUE(bytes->starts_with("\xff\xd8\xff")) << "thumbnail is not a JPEG";
  return VImage::new_from_buffer(*bytes, "").copy_memory();
}

std::vector<double> pixel(const VImage& image, int x, int y) { return image.getpoint(x, y); }

void expect_near(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  // Stops here on a different band count, as the loop indexes both vectors by the size of the
  // first. The tolerance of 12 per band absorbs the loss from JPEG and from colour conversion.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 12) << what << " band " << i;
}

// GoogleTest builds a new fixture for each test, so each has its own temporary folder and reused
// file names cannot clash between tests.
class Thumbnails : public ::testing::Test {
 protected:
  void SetUp() override { start_vips(); }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir.path() / name;
    write_file(path, bytes);
    return path;
  }
  // Goes through a real file because make_thumbnail takes a path. The given name is used as it is,
  // so a test can pair an extension with content of another format.
  VImage thumbnail_of(const std::string& name, const std::string& bytes) {
    return decode_thumbnail(make_thumbnail(file(name, bytes)));
  }
  test::TempDir dir;
};

TEST(ThumbnailSize, FitsTheBoxKeepingTheClosestAspectRatio) {
  struct Case {
    int width, height, want_width, want_height;
  };
  // The longer side becomes 300 and the other is whichever neighbouring whole number gives the
  // closer ratio. For 3840 x 2160 the exact height is 168.75, and 300 / 169 = 1.775 is nearer to
  // 1.778 than 300 / 168 = 1.786. Images that already fit are not enlarged.
  const Case cases[] = {
      {1200, 600, 300, 150},
      {100, 1000, 30, 300},
      {1000, 1, 300, 1},
      {1, 1000, 1, 300},
      {301, 301, 300, 300},
      {200, 100, 200, 100},
      {300, 300, 300, 300},
      {120, 80, 120, 80},
      {1, 1, 1, 1},
      {3840, 2160, 300, 169},
      {2160, 3840, 169, 300},
      {6000, 4000, 300, 200},
      // Wide: 300 / h against 401 / 201; 150 is the floor of 150.37 and closer.
      {401, 201, 300, 150},
      // Wide, 300 x 302 / 601 = 150.75: the ceiling.
      {601, 302, 300, 151},
      // Wide, 300 x 3 / 1000 = 0.9: the ceiling 1 (never 0).
      {1000, 3, 300, 1},
      // Wide, exactly halfway (150.5), yet 300/151 is closer to 600/301 than 300/150.
      {600, 301, 300, 151},
      // Tall, exactly halfway (150.5): a tie in w/h, so the floor.
      {301, 600, 150, 300},
      // Tall, 300 x 302 / 601 = 150.75: the ceiling.
      {302, 601, 151, 300},
      {100000, 1, 300, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thumbnail_size(c.width, c.height), std::pair(c.want_width, c.want_height))
        << c.width << " x " << c.height;
  // The third argument replaces the default box side of 300.
  EXPECT_EQ(thumbnail_size(400, 200, 100), std::pair(100, 50));
}

TEST_F(Thumbnails, HaveTheTargetSizeForEveryFormat) {
  struct Case {
    const char* name;
    std::string bytes;
    int width, height;
  };
  const VImage colour = solid(3, 2, {10, 200, 30});
  const Case cases[] = {
      {"tiny.png", encode(colour, ".png"), 3, 2},
      {"small.png", encode(solid(120, 80, {1, 2, 3}), ".png"), 120, 80},
      {"wide.png", encode(solid(1200, 600, {1, 2, 3}), ".png"), 300, 150},
      {"tall.webp", encode(solid(100, 1000, {1, 2, 3}), ".webp"), 30, 300},
      {"line.png", encode(solid(1000, 1, {1, 2, 3}), ".png"), 300, 1},
      {"square.gif", encode(solid(301, 301, {1, 2, 3}), ".gif"), 300, 300},
      {"small.bmp", bmp(solid(200, 100, {1, 2, 3})), 200, 100},
      // Large enough for a reduced-scale JPEG decode.
      {"photo.jpg", encode(solid(2400, 1601, {1, 2, 3}), ".jpg"), 300, 200},
      // The name says nothing: the content decides.
      {"really-a-png.jpg", encode(colour, ".png"), 3, 2},
  };
  // For the photo the exact height is 300 x 1601 / 2400 = 200.125, hence 200. A JPEG decoded at
  // one eighth would be 201 rows high, so the target has to come from the full size and not from
  // the reduced one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VImage thumb = thumbnail_of(c.name, c.bytes);
    EXPECT_EQ(thumb.width(), c.width);
    EXPECT_EQ(thumb.height(), c.height);
  }
}

TEST_F(Thumbnails, KeepStoredColoursAndWriteGreyAsGrey) {
  // Left half fully transparent red, right half opaque blue.
  const VImage rgba = solid(16, 16, {255, 0, 0, 0}).insert(solid(8, 16, {0, 0, 255, 255}), 8, 0);
  // WebP's encoder rewrites the colour of fully transparent pixels; almost
  // transparent ones keep theirs.
  const VImage rgba_webp = solid(16, 16, {255, 0, 0, 1}).insert(solid(8, 16, {0, 0, 255, 255}), 8, 0);
  const VImage rgb = solid(16, 16, {255, 0, 0}).insert(solid(8, 16, {0, 0, 255}), 8, 0);
  // Cyan-free magenta+yellow is red; half black makes it darker.
  const VImage cmyk = solid(16, 16, {0, 255, 255, 0}, VIPS_INTERPRETATION_CMYK)
                          .insert(solid(8, 16, {0, 255, 255, 128}, VIPS_INTERPRETATION_CMYK), 8, 0);
  // Plain grey must stay at one band, while grey with alpha comes out as three equal bands. Its
  // alpha of 0 also shows that transparency is dropped instead of blended, or 90 would not
  // survive.
  const VImage grey = solid(16, 16, {90}, VIPS_INTERPRETATION_B_W);
  const VImage grey_alpha = solid(16, 16, {90, 0}, VIPS_INTERPRETATION_B_W);
  struct Case {
    const char* name;
    std::string bytes;
    int bands;
    std::vector<double> left, right;
  };
  // Right-hand red in the CMYK case is 255 x (255 - 128) / 255 = 127. The transparent red halves
  // expect full red, since the alpha band is discarded and the stored colour kept.
  const Case cases[] = {
      {"rgba.png", encode(rgba, ".png"), 3, {255, 0, 0}, {0, 0, 255}},
      {"rgba.webp", encode(rgba_webp, ".webp", VImage::option()->set("lossless", true)), 3, {255, 0, 0}, {0, 0, 255}},
      {"palette.png", encode(rgb, ".png", VImage::option()->set("palette", true)), 3, {255, 0, 0}, {0, 0, 255}},
      {"rgba.bmp", bmp(rgba), 3, {255, 0, 0}, {0, 0, 255}},
      {"cmyk.jpg", encode(cmyk, ".jpg", VImage::option()->set("Q", 100)), 3, {255, 0, 0}, {127, 0, 0}},
      {"grey.png", encode(grey, ".png"), 1, {90}, {90}},
      {"grey.jpg", encode(grey, ".jpg"), 1, {90}, {90}},
      {"grey-alpha.png", encode(grey_alpha, ".png"), 3, {90, 90, 90}, {90, 90, 90}},
      {"bilevel.png",
       encode(solid(16, 16, {255}, VIPS_INTERPRETATION_B_W), ".png", VImage::option()->set("bitdepth", 1)),
       1,
       {255},
       {255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VImage thumb = thumbnail_of(c.name, c.bytes);
    ASSERT_EQ(thumb.width(), 16);
    EXPECT_EQ(thumb.bands(), c.bands);
    // The halves meet at x = 8, and 16 x 16 images are not resized. Sampling at x = 2 and x = 13
    // stays clear of the seam, where JPEG smears neighbouring colours.
    expect_near(pixel(thumb, 2, 8), c.left, "left");
    expect_near(pixel(thumb, 13, 8), c.right, "right");
  }
}

TEST_F(Thumbnails, UseTheFirstFrameAndTheStoredOrientation) {
  // Two 8 x 8 frames: red, then blue.
  VImage frames = solid(8, 16, {0, 0, 255}).insert(solid(8, 8, {255, 0, 0}), 0, 0).copy();
  // Tells the GIF saver to cut the 8 x 16 strip into two frames of 8 rows. Without it the file
  // would hold one frame 16 rows high and the test would say nothing about animation.
  frames.set("page-height", 8);
  const VImage first = thumbnail_of("anim.gif", encode(frames, ".gif"));
  EXPECT_EQ(first.height(), 8);
  expect_near(pixel(first, 4, 4), {255, 0, 0}, "first frame");

  // An orientation tag asking for a quarter turn is not applied.
  VImage tagged = solid(40, 20, {1, 2, 3}).copy();
  // Metadata is set on a copy, because images from vips operations may be shared. If the turn were
  // applied, the thumbnail would be 20 x 40.
  tagged.set("orientation", 6);
  const VImage upright = thumbnail_of("turned.jpg", encode(tagged, ".jpg"));
  EXPECT_EQ(upright.width(), 40);
  EXPECT_EQ(upright.height(), 20);
}

// A PNG that declares a huge size in a few bytes; its pixel data is never
// reached.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  // PNG chunks end in a CRC-32, computed here bit by bit without a table. The expression 0 - (c &
  // 1) is all ones when the lowest bit is set and zero otherwise, so the polynomial is mixed in
  // only when needed. Correct checksums matter: otherwise a decoder could refuse the file for them
  // and not for its size.
  const auto crc = [](std::string_view data) {
    std::uint32_t c = 0xFFFFFFFF;
    for (unsigned char byte : data) {
      c ^= byte;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
    }
    return ~c;
  };
  const auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    // The length field counts the data alone, while the checksum covers type and data.
    return be(static_cast<std::uint32_t>(data.size())) + type + data + be(crc(type + data));
  };
  // The explicit length of 5 is needed because the literal contains zero bytes, at which the
  // string would otherwise end. Width, height and these five bytes make the 13 bytes that an IHDR
  // chunk must have.
  const std::string ihdr = be(width) + be(height) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);  // a few zero bytes, deflated
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

// A 24-bit BMP header declaring width x height, with no pixel data.
std::string bmp_header_only(std::int32_t width, std::int32_t height) {
  // BMP stores its numbers with the lowest byte first, the reverse of PNG. For example, le(54, 4)
  // gives the bytes 54, 0, 0, 0.
  const auto le = [](std::uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
  };
  // The file header of 14 bytes and the info header of 40 add up to 54, which is given both as the
  // file size and as the start of the pixels. A negative height, which BMP uses for rows stored
  // top to bottom, passes through the unsigned cast with its bits unchanged.
  return "BM" + le(54, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(static_cast<std::uint32_t>(width), 4) +
         le(static_cast<std::uint32_t>(height), 4) + le(1, 2) + le(24, 2) + std::string(24, '\0');
}

TEST_F(Thumbnails, FailuresGiveNoThumbnailAndAWarningInTheLog) {
  TestApp app(false);  // routes the log to its data/kovra.log
  // The sample type is what makes this case fail, not the sample value: the logged reason has to
  // name ushort.
  const VImage sixteen_bit = solid(4, 4, {1000}, VIPS_INTERPRETATION_GREY16)
                                 .cast(VIPS_FORMAT_USHORT)
                                 .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // part of the logged error text
  };
  const std::string png = encode(solid(64, 64, {1, 2, 3}), ".png");
  // Most names end in .png whatever the content, so the refusals rest on the bytes. The empty
  // reason for the cut file matches any text: there only the presence of the warning is checked.
  const Case cases[] = {
      {"x.png", "just some notes\n", "format"},
      {"empty.png", "", "format"},
      {"bomb.png", png_header_only(50000, 50000), "too large"},
      {"bomb.bmp", bmp_header_only(50000, -50000), "too large"},
      {"cut.png", png.substr(0, png.size() / 2), ""},
      {"deep.png", encode(sixteen_bit, ".png"), "ushort"},
      {"drawing.svg.png", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)", "not allowed"},
      {"scan.tif", encode(solid(4, 4, {1, 2, 3}), ".tif"), "not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = file(c.name, c.bytes);
    EXPECT_EQ(make_thumbnail(path), "");
    const std::string log = read_file(app.ctx().data_dir / "kovra.log");
    const std::string line = "[WARNING] kovra: make_thumbnail failed for " + path.string() + ": ";
    // The path in the searched text is different for each case, so a warning from an earlier one
    // cannot match. The reason is then looked for only up to the end of that line.
    const auto at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(c.reason), std::string::npos) << log.substr(at);
  }
  EXPECT_EQ(make_thumbnail(dir.path() / "missing.png"), "");
  EXPECT_EQ(make_thumbnail(dir.path()), "");  // a folder
}

TEST_F(Thumbnails, ASavedUploadThatIsNoImageIsStoredWithAnEmptyThumbnail) {
  Journal journal;
  // The extension alone decides whether an upload is kept, so the unreadable one is stored too. It
  // comes first, to show that its failure does not stop the thumbnail of the next.
  journal.save({image_part("x.png", "not a picture"), image_part("ok.png", encode(solid(3, 2, {9, 9, 9}), ".png"))}, 0);
  const auto rows = journal.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].thumbnail, "");
  EXPECT_EQ(read_file(rows[0].filepath), "not a picture");
  EXPECT_EQ(decode_thumbnail(rows[1].thumbnail).width(), 3);
  const std::string log = read_file(journal.ctx().data_dir / "kovra.log");
  // The warning names the stored file and not the uploaded name, so the log can be matched to the
  // row.
  EXPECT_NE(log.find("[WARNING] kovra: make_thumbnail failed for " + rows[0].filepath + ": "), std::string::npos);
}

TEST_F(Thumbnails, UploadedImagesAreListedWithTheirThumbnails) {
  TestApp app(false);
  const VImage rgba = solid(1200, 600, {255, 0, 0, 0}).insert(solid(600, 600, {0, 0, 255, 255}), 600, 0);
  const VImage cmyk = solid(120, 80, {0, 255, 255, 0}, VIPS_INTERPRETATION_CMYK);
  const std::string png = encode(rgba, ".png");
  const httplib::MultipartFormDataItems form = {
      {"images", png, "wide.PNG", "image/png"},
      {"images", "not a picture", "x.png", "image/png"},
      {"images", encode(cmyk, ".jpg"), "print.jpg", "image/jpeg"},
  };
  const auto created = app.client().Post("/api/trades", form);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  const auto listed = app.client().Get("/api/trades");
  ASSERT_TRUE(listed);
  // Index 0 is enough because the new program directory holds just the trade created above.
  const Json images = test::parse_json(listed->body)[0]["images"];
  ASSERT_EQ(images.size(), 3u) << images.dump();

  const VImage wide = decode_thumbnail(images[0]["thumbnail"]);
  EXPECT_EQ(std::pair(wide.width(), wide.height()), std::pair(300, 150));
  // The 1200 x 600 image shrinks by four, which moves the seam from x = 600 to x = 150. Both
  // sample points lie far from it.
  expect_near(pixel(wide, 40, 75), {255, 0, 0}, "transparent half");
  expect_near(pixel(wide, 260, 75), {0, 0, 255}, "opaque half");
  EXPECT_EQ(images[1]["thumbnail"], "");
  const VImage print = decode_thumbnail(images[2]["thumbnail"]);
  EXPECT_EQ(std::pair(print.width(), print.height()), std::pair(120, 80));
  EXPECT_EQ(print.bands(), 3);
  expect_near(pixel(print, 60, 40), {255, 0, 0}, "CMYK red");

  // Only the thumbnail drops transparency and shrinks: the full image must equal the uploaded PNG
  // byte for byte.
  const auto full = app.client().Get("/api/images/" + images[0]["id"].get<std::string>() + "/full");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->body, png);  // stored unaltered
}

TEST_F(Thumbnails, AreTheSameMadeInParallel) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 6; ++i)
    paths.push_back(file("p" + std::to_string(i) + ".png", encode(solid(400 + 50 * i, 300, {i * 40.0, 7, 9}), ".png")));
  paths.push_back(dir.path() / "missing.png");
  // Widths and colours differ from file to file, so results returned in the wrong order would not
  // match the one-by-one calls below. The missing file must keep its own place with an empty
  // string and not shorten the list.
  const auto parallel = make_thumbnails(paths);
  ASSERT_EQ(parallel.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(parallel[i], make_thumbnail(paths[i])) << i;
  EXPECT_EQ(parallel.back(), "");
  EXPECT_TRUE(make_thumbnails({}).empty());
}

TEST_F(Thumbnails, VerificationAcceptsWholeImagesOfAllowedFormatsOnly) {
  const VImage image = solid(64, 48, {200, 100, 50}).insert(solid(32, 24, {0, 0, 0}), 8, 8);
  const std::pair<const char*, std::string> whole[] = {
      {"png", encode(image, ".png")},
      {"jpeg", encode(image, ".jpg")},
      {"gif", encode(image, ".gif")},
      {"webp", encode(image, ".webp")},
      {"bmp", bmp(image)},
  };
  // The import verifies and thumbnails from one decode, just as strictly.
  std::string failure;
  for (const auto& [format, bytes] : whole) {
    EXPECT_TRUE(verify_image_bytes(bytes)) << format;
    EXPECT_FALSE(verify_image_bytes(bytes.substr(0, bytes.size() * 2 / 3))) << "truncated " << format;
    const auto thumbnail = verified_thumbnail(bytes, failure);
    ASSERT_TRUE(thumbnail) << format;
    EXPECT_EQ(decode_thumbnail(*thumbnail).width(), 64) << format;
    // The verdict at each cut is not fixed, since some decoders may tolerate a lost last byte.
    // What must hold is that both functions agree on it.
    for (std::size_t cut : {bytes.size() / 3, bytes.size() * 2 / 3, bytes.size() - 1})
      EXPECT_EQ(verified_thumbnail(bytes.substr(0, cut), failure).has_value(), verify_image_bytes(bytes.substr(0, cut)))
          << format << " cut at " << cut;
  }
  // One string served all the calls so far, including those on truncated bytes. A refusal is
  // therefore told by the missing value and leaves this text empty.
  EXPECT_TRUE(failure.empty()) << failure;
  // Well-formed, but 16-bit samples cannot be written as JPEG: kept without
  // a thumbnail, the reason told.
  const std::string deep = encode(
      (image * 256).cast(VIPS_FORMAT_USHORT).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16)),
      ".png");
  EXPECT_TRUE(verify_image_bytes(deep));
  // Three outcomes must be told apart: no value means refused, an empty value with a reason means
  // a valid image without a thumbnail, and other text is the thumbnail itself.
  EXPECT_EQ(verified_thumbnail(deep, failure), std::optional<std::string>(""));
  EXPECT_FALSE(failure.empty());
  // The TIFF and PPM entries are complete images, refused for their format alone. The two bombs
  // have an allowed format but declare 50000 x 50000 pixels.
  const std::pair<const char*, std::string> refused[] = {
      {"empty", ""},
      {"text", "hello"},
      {"png signature alone", "\x89PNG\r\n\x1a\n"},
      {"BM and nothing", "BM"},
      {"png bomb", png_header_only(50000, 50000)},
      {"bmp bomb", bmp_header_only(50000, 50000)},
      {"svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)"},
      {"tiff", encode(image, ".tif")},
      {"ppm", encode(image, ".ppm")},
  };
  for (const auto& [what, bytes] : refused) {
    EXPECT_FALSE(verify_image_bytes(bytes)) << what;
    EXPECT_FALSE(verified_thumbnail(bytes, failure)) << what;
  }
}

}  // namespace
}  // namespace kovra
