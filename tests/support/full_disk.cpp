/*
 * Slips a forwarding layer under SQLite that answers SQLITE_FULL to calls that would lengthen a
 * file while the simulated disk is full. The constructor copies the default VFS, swaps in its own
 * open function and registers the copy as the new default. Each file opened through it gets a
 * method table whose functions pass the call to the platform's file. Filling, freeing and the
 * condition only change process-wide state that is read at each growing call, so they also act on
 * connections already open through the layer.
 */
#include "support/full_disk.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace vonnel::test {

namespace {

std::atomic<bool> g_full{false};
std::mutex g_conditionMutex;
// Read and replaced under g_conditionMutex; dropped once it has returned true.
std::function<bool()> g_condition;

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// base has to stay first: SQLite sees only a sqlite3_file pointer, and real() casts it back to
// File.
struct File {
    sqlite3_file base;
    sqlite3_file* real; // the platform's file, allocated right after this one
};

sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<File*>(f)->real;
}

// Latches: once the condition has held, the disk stays full until free(), even if the condition
// would turn false again. The condition runs with the mutex held, so it must not call fill_when()
// or free(), which would wait for that same mutex.
bool full() {
    if (g_full.load())
        return true;
    std::lock_guard lock(g_conditionMutex);
    if (g_condition && g_condition()) {
        g_condition = nullptr;
        g_full.store(true);
    }
    return g_full.load();
}

// Growing a file needs free space; rewriting what it holds does not.
bool wouldGrow(sqlite3_file* f, sqlite3_int64 end) {
    sqlite3_int64 size = 0;
    // A size that cannot be read counts as growth, so a full disk refuses the call.
    if (real(f)->pMethods->xFileSize(real(f), &size) != SQLITE_OK)
        return true;
    // With 8192 bytes in the file, 4096 bytes written at offset 4096 end at 8192 and pass; the
    // same write at 8192 ends at 12288 and grows it.
    return end > size;
}

int xClose(sqlite3_file* f) {
    return real(f)->pMethods->xClose(real(f));
}
int xRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
    return real(f)->pMethods->xRead(real(f), buf, n, off);
}
int xWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    // The growth test comes first, so overwriting existing bytes never evaluates the condition.
    if (wouldGrow(f, off + n) && full())
        return SQLITE_FULL;
    return real(f)->pMethods->xWrite(real(f), buf, n, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (wouldGrow(f, size) && full())
        return SQLITE_FULL;
    return real(f)->pMethods->xTruncate(real(f), size);
}
int xSync(sqlite3_file* f, int flags) {
    return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int xLock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xLock(real(f), level);
}
int xUnlock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xUnlock(real(f), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    // A size hint makes the platform layer allocate ahead, which a full disk refuses too.
    if (op == SQLITE_FCNTL_SIZE_HINT && wouldGrow(f, *static_cast<sqlite3_int64*>(arg)) && full())
        return SQLITE_FULL;
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int xSectorSize(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
// Shared memory for the WAL index is passed on even when extend is set; a full disk does not
// refuse it here.
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
int xFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
    return real(f)->pMethods->xFetch(real(f), off, n, out);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
    return real(f)->pMethods->xUnfetch(real(f), off, p);
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    // The platform's function gets g_real, its own VFS object, and the inner file, so it never
    // meets the wrapper.
    const int rc = g_real->xOpen(g_real, name, file->real, flags, outFlags);
    // SQLite calls xClose whenever pMethods is set, even after a failed open. Mirroring the inner
    // pointer makes it close exactly what the platform left to be closed.
    file->base.pMethods = file->real->pMethods ? &g_methods : nullptr;
    return rc;
}

} // namespace

FullDisk::FullDisk() {
    g_full.store(false);
    g_real = sqlite3_vfs_find(nullptr);
    // The copy keeps the platform's other functions, such as deleting files and checking access;
    // only opening is replaced.
    g_vfs = *g_real;
    g_vfs.zName = "vonnel-full-disk";
    // SQLite allocates this many bytes per file: the File header plus the room the platform's file
    // needs behind it.
    g_vfs.szOsFile = int(sizeof(File)) + g_real->szOsFile;
    g_vfs.pNext = nullptr;
    g_vfs.xOpen = xOpen;
    std::memset(&g_methods, 0, sizeof g_methods);
    g_methods.iVersion = 3;
    g_methods.xClose = xClose;
    g_methods.xRead = xRead;
    g_methods.xWrite = xWrite;
    g_methods.xTruncate = xTruncate;
    g_methods.xSync = xSync;
    g_methods.xFileSize = xFileSize;
    g_methods.xLock = xLock;
    g_methods.xUnlock = xUnlock;
    g_methods.xCheckReservedLock = xCheckReservedLock;
    g_methods.xFileControl = xFileControl;
    g_methods.xSectorSize = xSectorSize;
    g_methods.xDeviceCharacteristics = xDeviceCharacteristics;
    g_methods.xShmMap = xShmMap;
    g_methods.xShmLock = xShmLock;
    g_methods.xShmBarrier = xShmBarrier;
    g_methods.xShmUnmap = xShmUnmap;
    g_methods.xFetch = xFetch;
    g_methods.xUnfetch = xUnfetch;
    // The 1 makes this the default VFS, so connections that name none go through it.
    sqlite3_vfs_register(&g_vfs, 1);
}

FullDisk::~FullDisk() {
    sqlite3_vfs_unregister(&g_vfs);
    sqlite3_vfs_register(g_real, 1);
    g_full.store(false);
    std::lock_guard lock(g_conditionMutex);
    g_condition = nullptr;
}

void FullDisk::fill() {
    g_full.store(true);
}

// Taking the lock first lets a condition check under way finish, so it cannot set the disk full
// again after the reset.
void FullDisk::free() {
    std::lock_guard lock(g_conditionMutex);
    g_condition = nullptr;
    g_full.store(false);
}

bool FullDisk::is_full() const {
    return g_full.load();
}

// Replaces an earlier condition and evaluates nothing yet. While the disk is already full the
// condition is not consulted, and free() discards it.
void FullDisk::fill_when(std::function<bool()> condition) {
    std::lock_guard lock(g_conditionMutex);
    g_condition = std::move(condition);
}

} // namespace vonnel::test
