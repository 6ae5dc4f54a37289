/*
 * Checks the text shown when a device cannot be opened for lack of permission.
 * describePermissionDenied builds it from the group, the user's membership and the mode it is
 * given, and permissionDeniedCause reads the group and mode from a real file.
 */
#include "agent/QtSerialLink.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

using namespace agent;

namespace {

// The usermod cure appears only when the group has read/write access and the user is not in it.
// With no group name, only the mode is shown. The file-type bits 0020000 (character device) are
// dropped, so 0020660 prints as 0660.
TEST(PermissionDenied, NamesTheGroupAndTheCure) {
    struct {
        const char* group;
        bool member;
        unsigned mode;
        const char* expect;
    } cases[] = {
        {"dialout", false, 0020660,
         "permission denied on /dev/ttyUSB0, which belongs to group dialout (mode 0660); this user is not a "
         "member of dialout: sudo usermod -aG dialout $USER, then log in again"},
        {"dialout", true, 0020600, "permission denied on /dev/ttyUSB0, which belongs to group dialout (mode 0600); "
                                   "the group has no read/write access"},
        {"", false, 0020600, "permission denied on /dev/ttyUSB0 (mode 0600)"},
        // Owner-only device: joining its group (root, here) would change nothing.
        {"root", false, 0020600, "permission denied on /dev/ttyUSB0, which belongs to group root (mode 0600); "
                                 "the group has no read/write access"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describePermissionDenied("/dev/ttyUSB0", c.group, c.member, c.mode), c.expect);
}

TEST(PermissionDenied, ReadsTheFactsFromTheFile) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("tty").toStdString();
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ::chmod(path.c_str(), 0640);
    const std::string s = permissionDeniedCause(path);
    EXPECT_NE(s.find("permission denied on " + path + ", which belongs to group "), std::string::npos) << s;
    EXPECT_NE(s.find("(mode 0640)"), std::string::npos) << s;
    // The test process created the file, so the file's group is one this user belongs to, and no
    // cure may appear.
    EXPECT_EQ(s.find("not a member"), std::string::npos) << "our own file's group is ours: " << s;
}

}  // namespace
