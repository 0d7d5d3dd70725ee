/*
 * Registers an SQLite VFS that hands file calls to the default one but refuses writes while
 * disk_full is set. full_disk_uri() registers it and names it in the URI; SQLite then opens files
 * through layer_open(), which places the real file behind a LayerFile and installs layer_methods.
 * The flag is shared by all files opened through the layer and takes effect on open connections at
 * the next write.
 */
#include "support/full_disk_vfs.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace qb::test {

namespace {

constexpr const char* vfs_name = "qb-full-disk";

// Atomic because a test may set it while another thread is writing.
std::atomic<bool> disk_full = false;

// The layer's file: its own header, followed in the same allocation by the real file.
struct LayerFile {
    // Must stay first: SQLite holds a pointer to this header and real_of() casts it back to the
    // whole struct.
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<LayerFile*>(file)->real; }

int layer_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int layer_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return real_of(f)->pMethods->xRead(real_of(f), buffer, amount, offset);
}
int layer_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    // Returns before the real write, so none of the data reaches the file. Reads, truncation,
    // syncs and locks still pass.
    if (disk_full) return SQLITE_FULL;
    return real_of(f)->pMethods->xWrite(real_of(f), buffer, amount, offset);
}
int layer_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int layer_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int layer_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int layer_lock(sqlite3_file* f, int lock) { return real_of(f)->pMethods->xLock(real_of(f), lock); }
int layer_unlock(sqlite3_file* f, int lock) { return real_of(f)->pMethods->xUnlock(real_of(f), lock); }
int layer_check_lock(sqlite3_file* f, int* out) {
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int layer_file_control(sqlite3_file* f, int op, void* arg) {
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int layer_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int layer_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int layer_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int layer_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void layer_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int layer_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }
int layer_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    // Memory-mapped reads would pass by the layer; none are offered.
    (void)f, (void)offset, (void)amount;
    *out = nullptr;
    // Success with a null pointer makes SQLite fall back to xRead.
    return SQLITE_OK;
}
int layer_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    (void)f, (void)offset, (void)p;
    return SQLITE_OK;
}

// Version 3 tells SQLite that the shared-memory and fetch entries are present. The entries are
// positional and must keep the order of sqlite3_io_methods.
const sqlite3_io_methods layer_methods = {
    3,
    layer_close,
    layer_read,
    layer_write,
    layer_truncate,
    layer_sync,
    layer_file_size,
    layer_lock,
    layer_unlock,
    layer_check_lock,
    layer_file_control,
    layer_sector_size,
    layer_device,
    layer_shm_map,
    layer_shm_lock,
    layer_shm_barrier,
    layer_shm_unmap,
    layer_fetch,
    layer_unfetch,
};

// Static, because SQLite keeps the pointer after registration.
sqlite3_vfs layer_vfs;

int layer_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    auto* real_vfs = static_cast<sqlite3_vfs*>(vfs->pAppData);
    auto* layer = reinterpret_cast<LayerFile*>(file);
    // Points just past the header: with 8-byte pointers the header takes 16 bytes, so the real
    // file starts at offset 16.
    layer->real = reinterpret_cast<sqlite3_file*>(layer + 1);
    // The default VFS is passed itself, not the layer, whose pAppData has been replaced.
    int rc = real_vfs->xOpen(real_vfs, name, layer->real, flags, out_flags);
    // SQLite calls xClose only when pMethods is set, which a failed open leaves unset.
    layer->base.pMethods = rc == SQLITE_OK && layer->real->pMethods ? &layer_methods : nullptr;
    return rc;
}

}  // namespace

std::string full_disk_uri(const std::filesystem::path& path) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        sqlite3_initialize();
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        // The copy keeps the default's path, delete and access functions, so only opening files
        // changes.
        layer_vfs = *real;
        layer_vfs.iVersion = 1;  // the system calls of later versions are not layered
        // SQLite allocates this many bytes per file, so it has to cover both the header and the
        // real file.
        layer_vfs.szOsFile = static_cast<int>(sizeof(LayerFile)) + real->szOsFile;
        layer_vfs.zName = vfs_name;
        layer_vfs.pNext = nullptr;
        layer_vfs.pAppData = real;
        layer_vfs.xOpen = layer_open;
        // The 0 leaves the default VFS as it was; only connections that name this one use it.
        sqlite3_vfs_register(&layer_vfs, 0);
    });
    // "/tmp/a.db" gives "file:/tmp/a.db?vfs=qb-full-disk", which SQLite reads as a URI only when
    // URI names are enabled for the open.
    return "file:" + path.string() + "?vfs=" + vfs_name;
}

void set_disk_full(bool full) { disk_full = full; }

}  // namespace qb::test
