// An image file as the file system's disk (fs/disk.h), for the disk tool.
#pragma once

// Opens the image; without `writable` it is never changed.
bool file_disk_open(const char *path, bool writable);
bool file_disk_close();
