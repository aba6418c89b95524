#include "read/gunzip.h"

#include <zlib.h>

#include <algorithm>

#include "platform/library.h"

namespace {

// The few zlib functions used, looked up once, at the first gzip file.
struct Zlib {
  decltype(&::inflateInit2_) inflateInit2_ = nullptr;
  decltype(&::inflate) inflate = nullptr;
  decltype(&::inflateEnd) inflateEnd = nullptr;
  decltype(&::inflateReset) inflateReset = nullptr;
  decltype(&::inflateGetHeader) inflateGetHeader = nullptr;
};

const Zlib* zlib() {
  static const Zlib* const loaded = []() -> const Zlib* {
    static Zlib z;
#ifdef SEGRAKER_LINKED_LIBRARIES
    // Linked into the program (the Windows build): nothing to load.
    z = {&::inflateInit2_, &::inflate, &::inflateEnd, &::inflateReset, &::inflateGetHeader};
    return &z;
#else
    void* lib = openlibrary("libz.so.1");
    const bool all = findfunction(lib, "inflateInit2_", z.inflateInit2_) && findfunction(lib, "inflate", z.inflate) &&
                     findfunction(lib, "inflateEnd", z.inflateEnd) &&
                     findfunction(lib, "inflateReset", z.inflateReset) &&
                     findfunction(lib, "inflateGetHeader", z.inflateGetHeader);
    return all ? &z : nullptr;
#endif
  }();
  return loaded;
}

constexpr std::size_t inputsize = 64 * 1024;

// Only a gzip wrapper, whose trailer zlib checks: 15 for the largest
// window, 16 for gzip.
constexpr int gzipwindow = 15 + 16;

}  // namespace

struct Gunzip::Stream {
  z_stream z = {};
  gz_header head = {};
  bool open = false;
  unsigned char input[inputsize];
};

Gunzip::Gunzip(ByteSource& in) : in_(in), s_(std::make_unique<Stream>()) {}

Gunzip::~Gunzip() {
  if (s_->open) zlib()->inflateEnd(&s_->z);
}

bool Gunzip::available() {
  return zlib() != nullptr;
}

bool Gunzip::refill() {
  const long got = in_.read(reinterpret_cast<char*>(s_->input), sizeof s_->input);
  if (got < 0) return false;
  s_->z.next_in = s_->input;
  s_->z.avail_in = static_cast<uInt>(got);
  if (got == 0) inputend_ = true;
  return true;
}

long Gunzip::read(char* buf, std::size_t n) {
  if (failed_) return -1;
  if (ended_ || n == 0) return 0;
  const Zlib& lib = *zlib();
  z_stream& z = s_->z;
  if (!s_->open) {
    if (lib.inflateInit2_(&z, gzipwindow, ZLIB_VERSION, static_cast<int>(sizeof z)) != Z_OK) {
      reason_ = "zlib cannot start";
      failed_ = true;
      return -1;
    }
    s_->open = true;
  }
  const uInt room = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
  z.next_out = reinterpret_cast<Bytef*>(buf);
  z.avail_out = room;
  while (z.avail_out == room) {
    if (z.avail_in == 0 && !inputend_ && !refill()) {
      failed_ = true;
      return -1;
    }
    if (!inmember_) {
      // Between members: padding of NUL bytes may follow the last one, as
      // a tape block would leave it; anything else starts another member.
      while (z.avail_in > 0 && *z.next_in == 0) {
        ++z.next_in;
        --z.avail_in;
      }
      if (z.avail_in == 0) {
        if (inputend_) {
          ended_ = true;
          break;
        }
        continue;
      }
      if (members_ > 0 && lib.inflateReset(&z) != Z_OK) {
        reason_ = "zlib cannot start";
        failed_ = true;
        return -1;
      }
      s_->head = {};
      lib.inflateGetHeader(&z, &s_->head);
      inmember_ = true;
    }
    if (z.avail_in == 0 && inputend_) {
      reason_ = "cut short";
      failed_ = true;
      return -1;
    }
    const int r = lib.inflate(&z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      inmember_ = false;
      ++members_;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      notgzip_ = members_ == 0 && s_->head.done != 1;
      // After the first member, what is no other member is a tail.
      reason_ = members_ > 0 && s_->head.done != 1 ? "bytes after its end" : z.msg ? z.msg : "not inflated";
      failed_ = true;
      return -1;
    }
  }
  return static_cast<long>(room - z.avail_out);
}
