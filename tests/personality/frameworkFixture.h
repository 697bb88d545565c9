// The simulated personality with a profile of the test's choice, discovered by the personality's
// subsystem map over the register port, as the personality object builds it.
#ifndef ZQ_TESTS_PERSONALITY_FRAMEWORKFIXTURE_H
#define ZQ_TESTS_PERSONALITY_FRAMEWORKFIXTURE_H

#include <memory>

#include "portFixture.h"
#include "source/zqheronk/wqfpga/InstructionFramework.h"

class FrameworkTest : public PortTest {
protected:
    using InstructionFramework = zqheronk::InstructionFramework;

    void TearDown() override
    {
        framework_.reset();
        PortTest::TearDown();
    }

    InstructionFramework& initialize(const sim::image::Profile& profile,
                                     nZQVELDS100::tStatus& status)
    {
        load(profile);
        framework_ = std::make_unique<InstructionFramework>(&port());
        framework_->initialize(status);
        return *framework_;
    }

    std::unique_ptr<InstructionFramework> framework_;
};

#endif
