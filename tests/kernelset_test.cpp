// The kernel set the tests run under, which CTest names in QUORLEX_KERNELS
// (every suite is registered once a set): a set this processor cannot run
// skips every test. And the program's refusal of a set it cannot have.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "converter/kernels/cpu.h"
#include "fakes.h"
#include "harness.h"

namespace quorlex::test {
namespace {

class kernelset final : public testing::Environment {
public:
    void SetUp() override {
        const kernels::envchoice c = kernels::fromenv(std::getenv("QUORLEX_KERNELS"));
        // A skip here marks no test skipped; CTest looks for the text.
        if (!c.error.empty()) GTEST_SKIP() << "not run under this kernel set: " << c.error;
    }
};

const testing::Environment* const registered = testing::AddGlobalTestEnvironment(new kernelset);

// Status 2, the usage text and the reason (on standard error when the
// files are not yet known to be files), for a name that is no set, or a
// set this processor cannot run; under the other sets the program dumps as
// the reference does.
TEST(KernelSet, TheProgramRefusesASetItCannotHave) {
    tempdir dir;
    const std::string data = randombytes(3000, 4);
    writefile(dir / "in", data);
    auto run = [&](const std::string& name) {
        const std::string env = "QUORLEX_KERNELS='" + name + "' ";
        const int st = shell(dir, env + "\"$QUORLEX\" in out 16 >fo 2>fe; echo $? >fs; " + env +
                                      "\"$QUORLEX\" -r in back >ro 2>re; echo $? >rs");
        EXPECT_EQ(st, 0);
    };
    const std::string bin = QUORLEX_BIN;
    auto refused = [&](const std::string& why) {
        EXPECT_EQ(readfile(dir / "fs"), "2\n");
        EXPECT_EQ(readfile(dir / "fo"), "");
        EXPECT_EQ(readfile(dir / "fe"), "Usage:\n" + bin + " infile outfile chars_per_line\n" + why + "\n");
        EXPECT_EQ(readfile(dir / "rs"), "2\n");
        EXPECT_EQ(readfile(dir / "ro"), banner() + "Usage:\n" + bin + " -r [options] dumpfile outfile\n" + why + "\n");
    };
    for (const char* name : {"", "mmx", "AVX2", "sse2 ", "avx512"}) {
        SCOPED_TRACE(testing::Message() << "QUORLEX_KERNELS=\"" << name << "\"");
        run(name);
        refused("QUORLEX_KERNELS must be scalar, sse2 or avx2, not: " + std::string(name));
    }
    for (kernels::kset k : {kernels::kset::scalar, kernels::kset::sse2, kernels::kset::avx2}) {
        SCOPED_TRACE(kernels::name(k));
        std::remove((dir / "out").c_str());
        run(kernels::name(k));
        if (kernels::runs(k)) {
            EXPECT_EQ(readfile(dir / "fs"), "0\n");
            EXPECT_TRUE(sametext(readfile(dir / "out"), reference(data, "in", 16)));
        } else {
            refused(std::string("QUORLEX_KERNELS names kernels this processor cannot run: ") + kernels::name(k));
        }
    }
}

}  // namespace
}  // namespace quorlex::test
