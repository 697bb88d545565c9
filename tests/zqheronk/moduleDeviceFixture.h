// A PCI device over one simulated module, as a start sees it: the module's firmware-capability
// region is shaped by the test before the device is made.
#ifndef ZQ_TESTS_ZQHERONK_MODULE_DEVICE_FIXTURE_H
#define ZQ_TESTS_ZQHERONK_MODULE_DEVICE_FIXTURE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "fixture.h"
#include "module.h"
#include "moduleDeviceRecord.h"
#include "zqveld/quarks/pciDevice.h"

class ModuleDeviceTest : public TokTest {
protected:
    void TearDown() override
    {
        device_.reset();
        if (module_.attached()) {
            module_.detach();
        }
        TokTest::TearDown();
    }

    // The device-specific capability's data from (key, value) words, little-endian.
    static std::vector<uint8_t> words(const std::vector<uint16_t>& values)
    {
        std::vector<uint8_t> bytes;
        for (uint16_t value : values) {
            bytes.push_back(static_cast<uint8_t>(value));
            bytes.push_back(static_cast<uint8_t>(value >> 8));
        }
        return bytes;
    }
    void setDeviceSpecific(const std::vector<uint8_t>& data)
    {
        module_.capabilities().addDeviceSpecific(sim::Module::kDeviceSpecificAt, data, 0);
    }

    // Attaches the module and makes the device; change the record before with recordChange.
    nZQVELD000::tPCIDevice& device()
    {
        if (!module_.attached()) {
            module_.attach();
        }
        if (!device_) {
            nZQVELD000::tDeviceCreationRecord record = creationRecordFor(module_, 0xDE0028);
            if (recordChange) {
                recordChange(record);
            }
            nZQVELDS100::tStatus status;
            device_ = std::make_unique<nZQVELD000::tPCIDevice>(record, status);
            EXPECT_EQ(status.code, 0);
        }
        return *device_;
    }

    std::function<void(nZQVELD000::tDeviceCreationRecord&)> recordChange;
    sim::Module module_;
    std::unique_ptr<nZQVELD000::tPCIDevice> device_;
};

#endif
