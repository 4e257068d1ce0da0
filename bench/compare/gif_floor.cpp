// The floor of the GIF workload: the least work that turns an archive of
// stored-GIF members into GIF files, done with the yardstick libraries.
// Every member is inflated whole into memory by libdeflate and its CRC-32
// checked; a .gif/.GIF member's stored-GIF stream is then written as a
// GIF89a file by giflib, one EGifPutLine per row; other members are written
// as they are. Output goes under the current directory.
//
//   gif_floor ARCHIVE
//
// A yardstick for the comparison only: unqel never links these libraries.
#include <fcntl.h>
#include <gif_lib.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ZIP signatures as get32 reads them: the bytes 50 4B 05 06 at the start of the end record come
// out as 0x06054b50.
constexpr uint32_t END_SIGNATURE = 0x06054b50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr size_t END_RECORD_SIZE = 22;
constexpr size_t CENTRAL_RECORD_SIZE = 46;
constexpr size_t LOCAL_RECORD_SIZE = 30;
// Both sizes are the fixed fields plus a table of 256 four-byte colours that takes its full room
// even if fewer are used: 16 + 1024 = 1040 for the screen, 14 + 1024 = 1038 for an image.
constexpr size_t SCREEN_HEADER_SIZE = 1040;
constexpr size_t IMAGE_HEADER_SIZE = 1038;
constexpr size_t COLOUR_TABLE_OFFSET = 16;
constexpr size_t IMAGE_TABLE_OFFSET = 14;

// Little-endian reads put together byte by byte, so p may have any alignment. The caller must have
// checked that the bytes lie inside the data.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }

// Owns the mapping and unmaps it on destruction. Copying is deleted because two owners would unmap
// the same range twice.
struct mapped_file {
    const uint8_t* data = nullptr;
    size_t size = 0;
    mapped_file() = default;
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;
    ~mapped_file() {
        if (data != nullptr) munmap(const_cast<uint8_t*>(data), size);
    }
};

bool map_file(const char* path, mapped_file& file) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    // An empty file is refused here, since mmap fails for a length of zero.
    bool ok = fstat(fd, &st) == 0 && st.st_size > 0;
    if (ok) {
        void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ok = p != MAP_FAILED;
        if (ok) {
            file.data = static_cast<const uint8_t*>(p);
            file.size = static_cast<size_t>(st.st_size);
        }
    }
    // The mapping stays valid after its descriptor is closed, so the descriptor is closed on
    // success and failure alike.
    close(fd);
    return ok;
}

struct member {
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t packed_size = 0;
    uint32_t size = 0;
    uint32_t local_offset = 0;
};

int fail(const std::string& what) {
    std::fprintf(stderr, "gif_floor: %s\n", what.c_str());
    return 1;
}

// Finds the end record by scanning backwards, then follows the central directory from the offset
// it gives. Returns false as soon as a record doesn't fit or has the wrong signature; members read
// up to then stay in the vector.
bool read_directory(const mapped_file& file, std::vector<member>& members) {
    if (file.size < END_RECORD_SIZE) return false;
    size_t end = file.size - END_RECORD_SIZE;
    // A comment of up to 65535 bytes may follow the end record, which bounds the search. For a
    // file of 100000 bytes it starts at 99978 and gives up after 34443; a short file is searched
    // down to 0.
    size_t lowest = file.size > 65535 + END_RECORD_SIZE ? file.size - 65535 - END_RECORD_SIZE : 0;
    while (get32(file.data + end) != END_SIGNATURE) {
        if (end == lowest) return false;
        --end;
    }
    uint16_t count = get16(file.data + end + 10);
    size_t at = get32(file.data + end + 16);
    for (uint16_t i = 0; i < count; ++i) {
        if (at + CENTRAL_RECORD_SIZE > file.size) return false;
        const uint8_t* p = file.data + at;
        if (get32(p) != CENTRAL_SIGNATURE) return false;
        member m;
        m.method = get16(p + 10);
        m.crc = get32(p + 16);
        m.packed_size = get32(p + 20);
        m.size = get32(p + 24);
        size_t name_length = get16(p + 28);
        m.local_offset = get32(p + 42);
        if (at + CENTRAL_RECORD_SIZE + name_length > file.size) return false;
        m.name.assign(reinterpret_cast<const char*>(p + CENTRAL_RECORD_SIZE), name_length);
        members.push_back(m);
        // The extra field and the comment follow the name, and their lengths must be added to
        // reach the next record.
        at += CENTRAL_RECORD_SIZE + name_length + get16(p + 30) + get16(p + 32);
    }
    return true;
}

// For "a/b/c.gif" this makes "a" and then "a/b". The result of mkdir is ignored, as the directory
// often exists already; a real failure shows when the file itself can't be opened.
void make_parents(const std::string& name) {
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        mkdir(name.substr(0, slash).c_str(), 0755);
}

bool is_gif_name(const std::string& name) {
    return name.size() >= 4 && (name.compare(name.size() - 4, 4, ".gif") == 0 ||
                                name.compare(name.size() - 4, 4, ".GIF") == 0);
}

// The smallest number of bits, from 1 to 8, whose power of two holds the count: 5 colours give 3
// bits and 200 give 8. Counts of 2 or less, negative ones included, give 1.
int colour_count_bits(int16_t count) {
    int bits = 1;
    while (bits < 8 && count > (1 << bits)) ++bits;
    return bits;
}

// Owns a giflib colour map filled from four-byte entries, of which the fourth byte is skipped.
// GifMakeMapObject returns null for a count that isn't a power of two, zero included, so users
// must be ready for a null map; GifFreeMapObject accepts one.
struct colour_map {
    ColorMapObject* map = nullptr;
    colour_map(int entries, const uint8_t* table) {
        map = GifMakeMapObject(entries, nullptr);
        if (map == nullptr) return;
        for (int i = 0; i < entries; ++i) {
            map->Colors[i].Red = table[4 * i];
            map->Colors[i].Green = table[4 * i + 1];
            map->Colors[i].Blue = table[4 * i + 2];
        }
    }
    colour_map(const colour_map&) = delete;
    colour_map& operator=(const colour_map&) = delete;
    ~colour_map() { GifFreeMapObject(map); }
};

struct gif_writer {
    GifFileType* gif = nullptr;
    explicit gif_writer(const std::string& name) {
        int error = 0;
        gif = EGifOpenFileName(name.c_str(), false, &error);
        // The version goes out with the screen descriptor, so it has to be chosen before
        // EGifPutScreenDesc.
        if (gif != nullptr) EGifSetGifVersion(gif, true);
    }
    gif_writer(const gif_writer&) = delete;
    gif_writer& operator=(const gif_writer&) = delete;
    // Clearing the pointer keeps the destructor from closing the file a second time. Only an
    // explicit call reports whether closing worked; the destructor drops the result.
    bool close() {
        int error = 0;
        bool ok = EGifCloseFile(gif, &error) == GIF_OK;
        gif = nullptr;
        return ok;
    }
    ~gif_writer() {
        if (gif != nullptr) close();
    }
};

// The stored-GIF stream in `data` written as a GIF89a file named `name`.
// giflib masks the pixels of a row in place, hence the writable stream.
bool write_gif(const std::string& name, uint8_t* data, size_t size) {
    if (size < SCREEN_HEADER_SIZE || std::memcmp(data, "QEL000", 6) != 0) return false;
    gif_writer out(name);
    if (out.gif == nullptr) return false;
    // The map gets the count rounded up to a power of two, as giflib demands. Even 256 entries
    // stay within the header whose size was checked above.
    int bits = colour_count_bits(static_cast<int16_t>(get16(data + 14)));
    colour_map screen_map(1 << bits, data + COLOUR_TABLE_OFFSET);
    if (screen_map.map == nullptr ||
        EGifPutScreenDesc(out.gif, get16(data + 6), get16(data + 8), get16(data + 10), get16(data + 12),
                          screen_map.map) != GIF_OK)
        return false;
    size_t at = SCREEN_HEADER_SIZE;
    // Each record starts with a tag byte. Tag 3 is the only way to succeed: a stream that runs out
    // without it falls through to the final false. A tag other than 1, 2 or 3 is passed over as a
    // single byte.
    while (at < size) {
        uint8_t tag = data[at++];
        if (tag == 3) return out.close();
        if (tag == 2) {
            if (at + 4 > size) return false;
            auto length = static_cast<int32_t>(get32(data + at));
            at += 4;
            // An extension with no content writes nothing, and the next tag follows its length
            // field directly.
            if (length <= 0) continue;
            if (at + static_cast<size_t>(length) > size) return false;
            // Label, data sub-blocks, terminator.
            size_t end = at + static_cast<size_t>(length);
            if (EGifPutExtensionLeader(out.gif, data[at++]) != GIF_OK) return false;
            while (at < end && data[at] != 0) {
                int block = data[at++];
                if (EGifPutExtensionBlock(out.gif, block, data + at) != GIF_OK) return false;
                at += static_cast<size_t>(block);
            }
            if (EGifPutExtensionTrailer(out.gif) != GIF_OK) return false;
            // The declared length decides where the next tag is, so the terminator and whatever
            // follows it inside the record are skipped.
            at = end;
        } else if (tag == 1) {
            if (at + IMAGE_HEADER_SIZE > size) return false;
            const uint8_t* header = data + at;
            int width = get16(header + 4);
            int height = get16(header + 6);
            int image_bits = get16(header + 10);
            // An image without a table of its own asks for 0 entries and gets a null map, which
            // makes giflib write no local table; the screen's colours then apply.
            colour_map local_map(get16(header + 12) != 0 ? 1 << image_bits : 0, header + IMAGE_TABLE_OFFSET);
            at += IMAGE_HEADER_SIZE;
            // The width is widened before the multiplication, since 65535 x 65535 doesn't fit an
            // int.
            if (at + static_cast<size_t>(width) * height > size) return false;
            if (EGifPutImageDesc(out.gif, get16(header), get16(header + 2), width, height,
                                 (get16(header + 8) & 1) != 0, local_map.map) != GIF_OK)
                return false;
            // Rows go out in stored order, interlaced or not. Moving on by one width per row
            // leaves the position at the tag after the pixels.
            for (int row = 0; row < height; ++row, at += static_cast<size_t>(width))
                if (EGifPutLine(out.gif, data + at, width) != GIF_OK) return false;
        }
    }
    return false;
}

bool write_file(const std::string& name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may fail only then.
    return std::fclose(f) == 0 && ok;
}

struct decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    decompressor() = default;
    decompressor(const decompressor&) = delete;
    decompressor& operator=(const decompressor&) = delete;
    ~decompressor() { libdeflate_free_decompressor(d); }
};

}  // namespace

// Stops at the first member that fails and returns 1; files written before it stay on disk.
int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: gif_floor ARCHIVE");
    mapped_file file;
    if (!map_file(argv[1], file)) return fail(std::string("can't map ") + argv[1]);
    std::vector<member> members;
    if (!read_directory(file, members)) return fail("bad central directory");
    decompressor inflater;
    if (inflater.d == nullptr) return fail("no memory");
    std::vector<uint8_t> buffer;
    for (const member& m : members) {
        make_parents(m.name);
        // A name ending in a slash is a directory, which make_parents has just created, so there
        // is nothing left to write.
        if (!m.name.empty() && m.name.back() == '/') continue;
        if (m.local_offset + LOCAL_RECORD_SIZE > file.size) return fail(m.name + ": bad offset");
        const uint8_t* local = file.data + m.local_offset;
        if (get32(local) != LOCAL_SIGNATURE) return fail(m.name + ": no local header");
        // The local header's own name and extra lengths are used, as the extra field may differ
        // from the central one. With a header at 0, a name of 9 bytes and no extra field, the data
        // starts at 39.
        size_t start = m.local_offset + LOCAL_RECORD_SIZE + get16(local + 26) + get16(local + 28);
        if (start + m.packed_size > file.size) return fail(m.name + ": data past the end");
        buffer.resize(m.size);
        if (m.method == 8) {
            size_t made = 0;
            // Given a place for the output size, libdeflate reports success for output that is too
            // short as well, hence the separate comparison with the size in the directory.
            if (libdeflate_deflate_decompress(inflater.d, file.data + start, m.packed_size, buffer.data(), m.size,
                                              &made) != LIBDEFLATE_SUCCESS ||
                made != m.size)
                return fail(m.name + ": bad deflate data");
        } else if (m.method == 0 && m.packed_size == m.size) {
            std::memcpy(buffer.data(), file.data + start, m.size);
        } else {
            return fail(m.name + ": unsupported method");
        }
        // Checked before anything is written, so a damaged member leaves no file, and before
        // write_gif lets giflib change the buffer.
        if (libdeflate_crc32(0, buffer.data(), m.size) != m.crc) return fail(m.name + ": bad CRC-32");
        bool ok = is_gif_name(m.name) ? write_gif(m.name, buffer.data(), m.size)
                                      : write_file(m.name, buffer.data(), m.size);
        if (!ok) return fail(m.name + ": can't write");
    }
    return 0;
}
