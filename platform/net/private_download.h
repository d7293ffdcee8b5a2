// A downloaded file that nobody else can reach while it is written and checked: a new folder of its own
// (mode 0700, made with mkdtemp) under a base folder, and in it one file created exclusively (never
// through an existing name or a symbolic link). Until Keep() is called, the destructor deletes the
// file and its folder, so a failed, cancelled or rejected download leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class PrivateDownload {
public:
    PrivateDownload() = default;
    ~PrivateDownload();
    PrivateDownload(const PrivateDownload&) = delete;
    PrivateDownload& operator=(const PrivateDownload&) = delete;

    // Makes "<base>/<prefix>XXXXXX/<fileName>" (the base folder is created when missing). `fileName`
    // must be a plain name: no folder part, no leading dot. False on any failure.
    bool Create(const std::string& base, const std::string& prefix, const std::string& fileName);
    bool Write(const char* data, size_t size);
    // Closes the file for writing (it stays open for reading by VerifyFile's caller). False on error.
    bool Finish();

    const std::string& Path() const { return path_; }
    const std::string& Folder() const { return folder_; }
    int Fd() const { return fd_; }
    int64_t Size() const { return size_; }

    // Leaves the file and folder in place when this object ends.
    void Keep() { keep_ = true; }
    // Deletes the file and its folder now.
    void Discard();

private:
    std::string folder_, path_;
    int fd_ = -1;
    int64_t size_ = 0;
    bool keep_ = false;
};

// A plain file name: 1 to 255 characters of A-Z, a-z, 0-9, '.', '_' and '-', not beginning with a dot.
bool IsPlainFileName(const std::string& name);
