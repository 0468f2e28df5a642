// Results of the platform's DirectX-style calls: an HRESULT, negative for a
// failure, and the codes every part of the platform shares.
#pragma once

#include <cstdint>

using HRESULT = int32_t;
constexpr HRESULT D3D_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
