#include "base/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/signals.h"

namespace cox {

namespace {

constexpr std::size_t kWriteBuf = 1 << 16;

FileId id_of(int got, const struct stat& st) {
    if (got != 0 || S_ISCHR(st.st_mode)) return {};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), true};
}

}  // namespace

FileId file_id(int fd) {
    struct stat st {};
    return id_of(::fstat(fd, &st), st);
}

FileId file_id(const std::string& name) {
    struct stat st {};
    return id_of(::stat(name.c_str(), &st), st);
}

Writer::~Writer() { close(); }

void Writer::adopt(int fd, bool owned, std::string name, std::string temp) {
    fd_ = fd;
    owned_ = owned;
    failed_ = reported_ = false;
    err_ = 0;
    name_ = std::move(name);
    temp_ = std::move(temp);
    staged_ = !temp_.empty();
    id_ = owned ? file_id(fd) : FileId{};
    slot_ = owned ? track_file(name_.c_str(), temp_.c_str()) : -1;
    buf_.reserve(kWriteBuf);
}

bool Writer::open_new(const std::string& name) {
    close();
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    adopt(fd, true, name);
    return true;
}

bool Writer::open_append(const std::string& name) {
    close();
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    adopt(fd, true, name);
    return true;
}

bool Writer::open_staged(const std::string& name) {
    close();
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) return false;  // the name is taken
    for (int k = 0; k < 100; ++k) {  // a name left by an earlier process of the same id is passed over
        std::string temp = name;
        temp.append(".").append(std::to_string(::getpid()));
        if (k > 0) temp.append("-").append(std::to_string(k));
        temp.append(".tmp");
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            adopt(fd, true, name, std::move(temp));
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

int Writer::commit() {
    if (fd_ < 0 || !staged_) return 0;
    shut();
    int err = 0;
    if (!failed_ && ::link(temp_.c_str(), name_.c_str()) != 0) err = errno;
    if (err == 0) ::unlink(temp_.c_str());
    staged_ = false;
    untrack_file(slot_);
    slot_ = -1;
    return err;
}

void Writer::attach(int fd) {
    close();
    adopt(fd, false, std::string());
}

void Writer::fail(int err) {
    if (!failed_) err_ = err;
    failed_ = true;
    buf_.clear();
}

void Writer::write(std::string_view s) {
    if (fd_ < 0 || failed_) return;
    if (buf_.size() + s.size() > kWriteBuf) flush();
    if (s.size() > kWriteBuf) {  // straight to the file, not through the buffer
        if (!failed_) put(s.data(), s.size());
        return;
    }
    buf_.insert(buf_.end(), s.begin(), s.end());
}

void Writer::put(const char* p, std::size_t left) {
    while (left > 0) {
        ssize_t k = ::write(fd_, p, left);
        if (k < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return;
        }
        if (k == 0) {  // nothing taken and no reason given
            fail(EIO);
            return;
        }
        p += k;
        left -= std::size_t(k);
    }
}

void Writer::flush() {
    if (fd_ < 0) return;
    if (!failed_) put(buf_.data(), buf_.size());
    buf_.clear();
}

void Writer::shut() {
    flush();
    if (owned_ && ::close(fd_) != 0) fail(errno);  // fail() keeps the first error
    fd_ = -1;
    owned_ = false;
    id_ = FileId{};
}

void Writer::close() {
    if (fd_ < 0) return;
    shut();
    if (staged_) ::unlink(temp_.c_str());
    staged_ = false;
    untrack_file(slot_);
    slot_ = -1;
}

Reader::~Reader() { close(); }

bool Reader::open(const std::string& name) {
    close();
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    fd_ = fd;
    name_ = name;
    // a small file needs no full window: its lines fit whole in a sixteenth
    struct stat st {};
    const int got = ::fstat(fd, &st);
    size_ = got == 0 && S_ISREG(st.st_mode) ? std::size_t(st.st_size) : 0;
    // read from its start to its end: the system may read far ahead (a file
    // larger than the page cache comes from the disk in long reads)
    if (size_ > 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    id_ = id_of(got, st);
    buf_.resize(size_ > 0 && size_ < kLineWindow / 16 ? kLineWindow / 16 : kLineWindow);
    restart();
    return true;
}

void Reader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    id_ = FileId{};
}

void Reader::restart() {
    beg_ = end_ = 0;
    eof_ = open_line_ = false;
    err_ = 0;
    lines_ = 0;
    at_start_ = true;
}

bool Reader::rewind() {
    if (fd_ < 0) return false;
    // nothing read yet: a pipe is at its start too
    if (!at_start_ && ::lseek(fd_, 0, SEEK_SET) < 0) {
        const int e = errno;
        restart();
        at_start_ = false;
        err_ = e;
        eof_ = true;
        return false;
    }
    restart();
    return true;
}

// Move the unread tail to the front and read more into the room behind it.
// False when nothing more could be read: the end of the file, or a failed read
// (err_ set).
bool Reader::fill() {
    if (eof_ || fd_ < 0) return false;
    if (beg_ > 0) {
        std::memmove(buf_.data(), buf_.data() + beg_, end_ - beg_);
        end_ -= beg_;
        beg_ = 0;
    }
    for (;;) {
        ssize_t k = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) err_ = errno;
        if (k <= 0) {
            eof_ = true;
            return false;
        }
        at_start_ = false;
        end_ += std::size_t(k);
        return true;
    }
}

// The rest of the current line, or of the line begun, up to its line end.
bool Reader::take_piece(std::string_view& line) {
    std::size_t scan = beg_;
    for (;;) {
        const char* base = buf_.data();
        const void* nl = scan < end_ ? std::memchr(base + scan, '\n', end_ - scan) : nullptr;
        if (nl) {
            std::size_t pos = std::size_t(static_cast<const char*>(nl) - base);
            std::size_t len = pos - beg_;
            if (len > 0 && base[pos - 1] == '\r') --len;
            line = std::string_view(base + beg_, len);
            beg_ = pos + 1;
            open_line_ = false;
            return true;
        }
        if (end_ - beg_ == buf_.size()) {
            // a window without a line end: cut after its last blank or comma
            std::size_t cut = end_;
            while (cut > beg_ && base[cut - 1] != ' ' && base[cut - 1] != ',') --cut;
            if (cut == beg_) cut = end_;  // one token fills the window
            line = std::string_view(base + beg_, cut - beg_);
            beg_ = cut;
            open_line_ = true;
            return true;
        }
        std::size_t have = end_ - beg_;
        if (!fill()) {
            open_line_ = false;
            if (err_ != 0) return false;
            if (end_ > beg_) {  // last line without a line end
                std::size_t len = end_ - beg_;
                if (buf_[beg_ + len - 1] == '\r') --len;
                line = std::string_view(buf_.data() + beg_, len);
                beg_ = end_;
                return true;
            }
            return false;
        }
        scan = beg_ + have;
    }
}

bool Reader::next_line(std::string_view& line) {
    while (open_line_) {  // skip the rest of the line begun
        const void* nl = end_ > beg_ ? std::memchr(buf_.data() + beg_, '\n', end_ - beg_) : nullptr;
        if (nl) {
            beg_ = std::size_t(static_cast<const char*>(nl) - buf_.data()) + 1;
            open_line_ = false;
            break;
        }
        beg_ = end_;
        if (!fill()) {
            open_line_ = false;
            return false;
        }
    }
    if (!take_piece(line)) return false;
    ++lines_;
    return true;
}

bool Reader::only_blank_left() const {
    if (fd_ < 0 || err_ != 0) return false;
    bool in_line = open_line_;
    auto blank = [&in_line](const char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = p[i];
            if (in_line) {
                in_line = c != '\n';
                continue;
            }
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
        }
        return true;
    };
    if (!blank(buf_.data() + beg_, end_ - beg_)) return false;
    if (eof_) return true;
    off_t at = ::lseek(fd_, 0, SEEK_CUR);  // fails for a pipe
    if (at < 0) return false;
    char more[4096];
    for (;;) {
        const ssize_t k = ::pread(fd_, more, sizeof more, at);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return false;
        if (k == 0) return true;
        if (!blank(more, std::size_t(k))) return false;
        at += k;
    }
}

bool Reader::line_more(std::string_view& line) {
    if (!open_line_) return false;
    return take_piece(line);
}

std::size_t Reader::read_bytes(char* dst, std::size_t n) {
    if (n == 0 || fd_ < 0) return 0;
    if (end_ > beg_) {
        const std::size_t k = end_ - beg_ < n ? end_ - beg_ : n;
        std::memcpy(dst, buf_.data() + beg_, k);
        beg_ += k;
        return k;
    }
    if (eof_) return 0;
    for (;;) {
        ssize_t k = ::read(fd_, dst, n);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) err_ = errno;
        if (k <= 0) {
            eof_ = true;
            return 0;
        }
        at_start_ = false;
        return std::size_t(k);
    }
}

}  // namespace cox
