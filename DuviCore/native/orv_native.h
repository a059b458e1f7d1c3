#ifndef ORV_NATIVE_H
#define ORV_NATIVE_H
/*
 * The engine's native file-system routines: plain C functions that keep no
 * state, write into buffers the caller owns and report failure as errno
 * values (0 for success, or -1 with the errno stored through the optional
 * out pointer).
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Object types of orv_raw_entry.obj_type. */
enum {
    ORV_TYPE_UNKNOWN = 0,
    ORV_TYPE_REGULAR = 1,
    ORV_TYPE_DIRECTORY = 2,
    ORV_TYPE_BLOCK = 3,
    ORV_TYPE_CHARACTER = 4,
    ORV_TYPE_SYMLINK = 5,
    ORV_TYPE_SOCKET = 6,
    ORV_TYPE_FIFO = 7
};

/* Bits of orv_raw_entry.flags (the BSD file-flags word). Linux attributes are
 * translated into these; the raw statx attribute word is never copied. */
#define ORV_FLAG_IMMUTABLE 0x00000002u
#define ORV_FLAG_APPEND 0x00000004u
#define ORV_FLAG_COMPRESSED 0x00000020u
#define ORV_FLAG_HIDDEN 0x00008000u
#define ORV_FLAG_FIRMLINK 0x00800000u
#define ORV_FLAG_DATALESS 0x40000000u

/* One directory entry. Fields of an attribute that was not obtained are 0. */
typedef struct orv_raw_entry {
    uint32_t name_offset;     /* offset of the name in the batch's name buffer */
    uint16_t name_len;        /* name length in bytes, no terminator stored */
    uint8_t obj_type;         /* ORV_TYPE_* */
    uint8_t is_mountpoint;    /* 1 for a mount root or an automount trigger */
    uint32_t flags;           /* ORV_FLAG_* */
    uint32_t link_count;
    uint32_t clone_refcnt;
    uint32_t uid;
    uint32_t gid;
    uint32_t access_mask;     /* the whole mode word, type bits included */
    uint32_t entry_error;     /* errno when the entry's attributes could not be read */
    uint32_t has_private_size;
    uint64_t ext_flags;
    uint64_t file_id;         /* inode number */
    uint64_t clone_id;
    int64_t logical_size;     /* 0 for directories in the plain reader */
    int64_t physical_size;    /* allocated bytes: blocks x 512 */
    int64_t private_size;     /* equals physical_size when not reported */
    int64_t crtime_sec;
    int64_t modtime_sec;
    int64_t acctime_sec;
    int64_t chgtime_ns;       /* inode change time, nanoseconds since 1970 (saturated) */
    uint32_t dev;             /* device of the entry, encoded like orv_encode_dev */
    uint32_t dir_blocks;      /* a directory's own allocated 512-byte blocks; 0 for other types */
} orv_raw_entry;

/* The 32-bit device number of a dev_t, encoded the kernel's new_encode_dev way. */
uint32_t orv_encode_dev(uint32_t major, uint32_t minor);

/* Opens a directory read-only (O_DIRECTORY | O_CLOEXEC, plus O_NOFOLLOW unless
 * `follow` is nonzero). Returns the descriptor, or -1 with the errno stored. */
int orv_open_dir(const char* path, int follow, int* out_errno);

/* The same relative to an open directory (`dirfd` may be AT_FDCWD). */
int orv_open_dir_at(int dirfd, const char* name, int follow, int* out_errno);

/* The device and inode of an open directory. errno style; EBADF for a
 * negative descriptor. */
int orv_fstat_dir(int fd, uint32_t* out_dev, uint64_t* out_ino);

/* The inode and the inode change time (as `chgtime_ns` of a record) of an
 * open directory. errno style; EBADF for a negative descriptor. */
int orv_fstat_dir_change(int fd, uint64_t* out_ino, int64_t* out_chgtime_ns);

/* The device number of a path (links followed); 0 for a null path or when
 * the path cannot be stat'ed. */
uint32_t orv_stat_dev(const char* path);

/* Reads the next batch of a directory's entries with their attributes:
 * getdents64 into `attr_buf`, then one statx per entry relative to `fd`.
 * Names are appended to `name_buf` at *name_used (no terminators) and
 * *name_used grows by their lengths. Returns the number of records written,
 * 0 at the end of the directory, or -1 with the errno stored:
 *   EINVAL  bad arguments (attr_buf smaller than 4096 bytes, null or zero
 *           array, capacity, name buffer or bytes-used cell);
 *   ENOBUFS the record array or the name buffer has no room for even one
 *           entry (nothing is consumed from the directory);
 *   ENOTSUP the system refuses statx (ENOSYS, or EPERM from a filter): the
 *           directory is to be read with the plain reader, which starts over
 *           from the beginning.
 * A batch never holds more entries than fit the caller's arrays, so no entry
 * is ever consumed without being returned. An entry removed between the
 * listing and its statx is dropped. */
int orv_read_dir_bulk(int fd, void* attr_buf, size_t attr_buf_size, orv_raw_entry* entries, uint32_t capacity,
                      char* name_buf, size_t name_buf_size, uint32_t* name_used, int* out_errno);

/* How the bulk reader reads the attributes of a batch: automatically (many
 * statx calls in flight through the calling thread's io_uring for batches of
 * four entries or more, one by one otherwise or where the kernel has no
 * io_uring), always one by one, or through the ring whenever it exists.
 * Process-wide; the results are the same in every mode. */
enum { ORV_STATX_AUTO = 0, ORV_STATX_SEQUENTIAL = 1, ORV_STATX_RING = 2 };
void orv_set_statx_mode(int mode);

/* The same for the calling thread only, over the process-wide mode; -1 goes
 * back to the process-wide mode. Threads that are many already (and so keep
 * many reads in flight) read one by one. */
void orv_set_thread_statx_mode(int mode);

/* 1 when the calling thread can read attributes through io_uring, else 0. */
int orv_statx_ring_available(void);

/* Closes the plain reader's directory stream kept in `slot` and empties it. */
void orv_close_posix_dir(void** slot);

/* The plain reader (readdir + fstatat). On the first call (empty slot) the
 * descriptor is duplicated, rewound to the start and opened as a stream kept
 * in `slot`. Returns records written, 0 at the end (stream closed, slot
 * emptied), or -1 with the errno stored (stream closed, slot emptied). */
int orv_read_dir_posix_fallback(int fd, void** slot, orv_raw_entry* entries, uint32_t capacity, char* name_buf,
                                size_t name_buf_size, uint32_t* name_used, int* out_errno);

/* Stats a path (links followed) into `out`. When `out_volume_id` is given it
 * receives the file-system id (first word high, second low), or the device
 * number when statfs fails. errno style; EINVAL for a null path or record. */
int orv_stat_root(const char* path, orv_raw_entry* out, uint64_t* out_volume_id);
/* The same for `path` itself, without the volume id: a symbolic link is
 * described (ORV_TYPE_SYMLINK), not followed. */
int orv_lstat_root(const char* path, orv_raw_entry* out);

/* Makes `dst` a copy-on-write clone of `src` (FICLONE); `dst` must not exist.
 * A symbolic link is cloned as a new link with the same target. errno style;
 * EINVAL for a null path; ENOTSUP where the file system cannot share blocks. */
int orv_clone_file(const char* src, const char* dst);

/* Replaces the blocks of `duplicate` by shared references to those of `kept`
 * (FIDEDUPERANGE, the kernel compares the bytes); the duplicate keeps its
 * inode, owner, mode and contents, and its times are not touched (a write that
 * lands meanwhile keeps the time it set). Each nonzero expectation must match
 * the file, checked before anything else about the pair. `out_bytes_shared`
 * (may be null) receives the bytes the kernel now shares, 0 when nothing was
 * done. errno style: EINVAL (null path, not two regular files, or different
 * sizes), lstat's errno, EXDEV (different devices), EBUSY (an expectation
 * differs, or the contents differ), 0 with no bytes shared for two names of
 * one inode, ENOTSUP (the duplicate has other links, or the file system cannot
 * share blocks), EPERM (owner or group differ, or either file is immutable). */
int orv_dedup_clone_replace(const char* kept, const char* duplicate, uint64_t expected_kept_file_id,
                            int64_t expected_kept_mod_sec, uint64_t expected_dup_file_id, int64_t expected_dup_mod_sec,
                            uint64_t* out_bytes_shared);

/* Whether the file system holding the folder `folder` shares blocks between
 * files: clones one block of an unnamed temporary file there (O_TMPFILE) into
 * a second one, both gone when the call returns. 1 when the clone worked, 0
 * when the file system answered that it cannot clone (ENOTSUP, EINVAL,
 * ENOTTY, EXDEV), otherwise -errno (the folder cannot hold a temporary file:
 * read-only, no permission, no O_TMPFILE ...). -EINVAL for a null path. */
int orv_probe_clone_support(const char* folder);

/* The clone id of a file from its extent map (FS_IOC_FIEMAP): when every
 * extent is shared, a stable nonzero id derived from the physical extents and
 * a reference count of 2; otherwise 0 and 0. errno style; a file system
 * without extent maps gives 0 with both values 0. */
int orv_clone_id(const char* path, uint64_t* out_clone_id, uint32_t* out_clone_refcnt);

#ifdef __cplusplus
}
#endif

#endif /* ORV_NATIVE_H */

/* ------------------------------------------------------------------------
 * Open files of all processes, deleted-but-open files, local snapshots and
 * the local-mount test. Processes come from /proc: a process that cannot be
 * read (another user's, or one that exits during the walk) is skipped.
 * ------------------------------------------------------------------------ */
#ifndef ORV_NATIVE_PROC_H
#define ORV_NATIVE_PROC_H

#ifdef __cplusplus
extern "C" {
#endif

/* A file held open by a process. */
typedef struct orv_open_fd {
    int32_t pid;
    uint64_t inode;
    uint32_t dev;          /* encoded like orv_encode_dev */
    char proc_name[256];   /* NUL-terminated, at most 255 bytes */
    char open_path[1024];  /* NUL-terminated, at most 1023 bytes */
} orv_open_fd;

/* A regular file that was deleted while a process still holds it open. */
typedef struct orv_unlinked_fd {
    int32_t pid;
    uint64_t inode;
    uint32_t dev;
    int64_t size;          /* allocated bytes: blocks x 512 */
    char proc_name[256];
    char open_path[1024];  /* the path the file had, without the kernel's " (deleted)" */
} orv_unlinked_fd;

/* The name of one local snapshot. */
typedef struct orv_snapshot {
    char name[256];        /* NUL-terminated, at most 255 bytes */
} orv_snapshot;

/* 1 when `path` lies on a local file system, 0 on a network file system (a
 * type orv_is_network_fs_type accepts), -1 with the errno stored when the
 * path is null, empty (EINVAL) or cannot be examined, or when no mount of
 * this process's mount table holds it (ENOENT). The mount holding the path is
 * the one with the longest mount point at or above its real path (the later
 * one among equals). Its file-system type name is copied into `fstype_buf`
 * (truncated, terminated) when one is given. */
int orv_is_local_mount(const char* path, char* fstype_buf, size_t fstype_buf_size, int* out_errno);

/* 1 when the `length` bytes at `type` name a network file system (smbfs, nfs,
 * nfs4, afpfs, webdav, cifs, smb3, fuse.sshfs, 9p, ceph, davfs), blanks
 * around the name and ASCII letter case aside; 0 otherwise and for a null
 * name. This is the engine's one list of network file-system types. */
int orv_is_network_fs_type(const char* type, size_t length);

/* Decodes the octal escapes (\040 for a space ...) the kernel writes for
 * blanks, tabs, newlines and backslashes in the paths of the mount table:
 * writes the decoded bytes of the `length` bytes at `field` to `out` (room for
 * `length` bytes) and returns their count. */
size_t orv_unescape_mount_field(const char* field, size_t length, char* out);

/* Fills up to `capacity` records with the local snapshot names of a volume
 * and returns their count; 0 on any failure. Linux file systems keep no
 * snapshots this listing knows of, so the answer there is always 0. */
int orv_list_apfs_snapshots(const char* mount_path, orv_snapshot* out, uint32_t capacity);

/* The deleted-but-open regular files of all readable processes (link count
 * 0, at least one allocated block; memfd, shared-memory and tmpfs objects
 * left out), each (device, inode) once, largest first; at most `capacity`
 * records of the 8,192 largest found. Returns the count; 0 on any failure. */
int orv_find_unlinked_open_files(orv_unlinked_fd* out, uint32_t capacity);

/* The files held open under `prefix` (the prefix itself or below it; "/"
 * matches every absolute path), each (process, device, inode) once, until
 * `capacity` is reached; the own process is left out when `exclude_self` is
 * nonzero. "/System/Volumes/Data" and "/private" in front of var, tmp or etc
 * are folded away on both sides before comparing. The prefix matches in the
 * form given and with its links resolved (open files are named by their real
 * paths); a prefix naming a file also matches that file, by device and inode,
 * opened under any other path. A process holds a file through an open
 * descriptor, as its working folder or as a memory map (its program and
 * libraries). Returns the count; 0 on any failure. */
int orv_find_open_files_under_prefix(const char* prefix, int exclude_self, orv_open_fd* out, uint32_t capacity);

/* The kinds of files a process uses, for orv_visit_process_paths. */
#define ORV_PROCESS_EXECUTABLE 1      /* its program file */
#define ORV_PROCESS_WORKING_FOLDER 2  /* its working folder */
#define ORV_PROCESS_ARGUMENTS 4       /* existing files its command line names (relative ones against its
                                         working folder; arguments starting with "-" are skipped) */
#define ORV_PROCESS_OPEN_FILES 8      /* files and folders its descriptors hold (no pipes or sockets) */
#define ORV_PROCESS_MAPPED_FILES 16   /* files mapped into its memory, each once */

/* Receives one file of one process; returns 0 to stop the walk. */
typedef int (*orv_process_path_visit)(void* context, int32_t pid, int kind, const char* path);

/* Calls `visit` for every file of the `kinds` asked (an OR of the values
 * above) that each readable process uses, in process-id order and, within a
 * process, in the order of the kinds above. Paths are as the kernel names
 * them, with every link resolved; a deleted file is named as it was, without
 * the kernel's " (deleted)". */
void orv_visit_process_paths(int kinds, orv_process_path_visit visit, void* context);

#ifdef __cplusplus
}
#endif

#endif /* ORV_NATIVE_PROC_H */
