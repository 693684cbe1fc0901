#pragma once
// A small exFAT or FAT image mounted on a folder of its own, for the tests that run on a real
// file system without an exchange or hard links.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/TestDir.h"

namespace enginetest {

// Runs a program (an argument vector, no shell) with its error output discarded; its exit
// status, or -1 when it could not run. Its standard output goes to out when given, else is
// discarded.
inline int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr) {
    int pipeFds[2] = {-1, -1};
    if (out && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) {
        if (out) {
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        return -1;
    }
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out ? pipeFds[1] : null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (out) {
        close(pipeFds[1]);
        char buf[256];
        ssize_t n;
        while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out->append(buf, size_t(n));
        close(pipeFds[0]);
        while (!out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The full path of an installed program, or empty.
inline std::string FindProgram(const char* name) {
    for (const char* dirName : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string p = std::string(dirName) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// The image (16 MiB, on memory-backed storage where there is one, so that its flushes cost
// little) is mounted through the kernel's driver (mount -o loop) where the kernel has one; an
// exFAT image otherwise, when this process runs as root and /dev/fuse exists, through the FUSE
// driver (mount.exfat-fuse) on a loop device of its own. Whatever was mounted is unmounted and
// whatever loop device was attached is detached when the object goes, also after a failed test;
// the mount point is a folder of its own temporary folder. Why() tells why nothing could be
// mounted.
class MountedImage {
public:
    // options (such as "umask=077") go to the driver, whichever mounts the image.
    MountedImage(const char* mkfs, const char* type, const std::string& options = {})
        : dir_(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : ""), mnt_(dir_.file("mnt")), image_(dir_.file("fs.img")),
          type_(type), options_(options) {
        const std::string mkfsPath = FindProgram(mkfs), mount = FindProgram("mount");
        if (mkfsPath.empty() || mount.empty()) {
            why_ = std::string(mkfs) + " or mount is not installed";
            return;
        }
        const std::string& image = image_;
        if (truncate((vctest::writeFile(image, ""), image).c_str(), 16 << 20) != 0 ||
            RunProgram({mkfsPath, image}) != 0 || mkdir(mnt_.c_str(), 0700) != 0) {
            why_ = std::string(mkfs) + " could not make an image";
            return;
        }
        if (RunProgram({mount, "-t", type, "-o", KernelOptions(), image, mnt_}) == 0) {
            mounted_ = true;
            return;
        }
        why_ = std::string("the kernel does not mount an image of type ") + type +
               " (no such driver, no loop device, or no permission)";
        if (std::string(type) == "exfat") MountThroughFuse(image);
    }
    ~MountedImage() {
        Unmount();
        if (!loop_.empty()) RunProgram({FindProgram("losetup"), "-d", loop_});
    }
    // Unmounts the image and mounts it again the same way, as a restart of the machine would
    // find it: nothing the driver held in memory (the numbers it gave the files included) is
    // kept. True when it is mounted again.
    bool Remount() {
        if (!mounted_ || RunProgram({FindProgram("umount"), mnt_}) != 0) return false;
        mounted_ = false;
        if (!loop_.empty()) mounted_ = RunProgram(FuseCommand(FindProgram("mount.exfat-fuse"))) == 0;
        else mounted_ = RunProgram({FindProgram("mount"), "-t", type_, "-o", KernelOptions(), image_, mnt_}) == 0;
        return mounted_;
    }
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::string& Folder() const { return mnt_; }

private:
    std::string KernelOptions() const { return options_.empty() ? "loop" : "loop," + options_; }
    std::vector<std::string> FuseCommand(const std::string& fuse) const {
        std::vector<std::string> argv = {fuse};
        if (!options_.empty()) argv.insert(argv.end(), {"-o", options_});
        argv.insert(argv.end(), {loop_, mnt_});
        return argv;
    }

    void Unmount() {
        if (!mounted_) return;
        const std::string umount = FindProgram("umount");
        // A file still open in the image (a failed test's) keeps it busy: then it is detached
        // from the folder at once and goes when the last file is closed.
        if (RunProgram({umount, mnt_}) != 0) RunProgram({umount, "-l", mnt_});
        mounted_ = false;
    }

    void MountThroughFuse(const std::string& image) {
        const std::string fuse = FindProgram("mount.exfat-fuse"), losetup = FindProgram("losetup");
        if (geteuid() != 0 || access("/dev/fuse", F_OK) != 0) {
            why_ += "; the FUSE driver needs root and /dev/fuse";
            return;
        }
        if (fuse.empty() || losetup.empty()) {
            why_ += "; mount.exfat-fuse (package exfat-fuse) or losetup is not installed";
            return;
        }
        if (RunProgram({losetup, "--find", "--show", image}, &loop_) != 0 || loop_.rfind("/dev/", 0) != 0) {
            loop_.clear();
            why_ += "; no free loop device for the FUSE driver";
            return;
        }
        if (RunProgram(FuseCommand(fuse)) != 0) {
            why_ += "; mount.exfat-fuse could not mount the image";
            return;
        }
        mounted_ = true;
    }

    vctest::TestDir dir_;
    std::string mnt_, image_, type_, options_, why_, loop_;
    bool mounted_ = false;
};

}  // namespace enginetest
