#pragma once

#include "QSModulatableProcessorBase.h"

#include <memory>

class QSEffectSetting;
class QSTempoManager;

/*
    Which processor kind serves an effect type code, and making one.

    The kind is known by its name, the processor's getName: a chain keeps a slot's processor when
    the new setting needs a processor of the same name. Several type codes share a kind (the
    three filter codes, peak and notch).
*/
class QSEffectProcessorFactory
{
public:
    /** The name of the processor kind for a type code; null for a code without a kind. [any] */
    static const char* getKindName (int typeCode) noexcept;

    /** A new processor of the code's kind, bound to the setting (a delay also gets tempo); null
        for a code without a kind or a kind this build does not provide. Allocates. [message] */
    static std::unique_ptr<QSModulatableProcessorBase> create (int typeCode, const std::shared_ptr<QSEffectSetting>& setting,
                                                               QSTempoManager* tempo);
};
