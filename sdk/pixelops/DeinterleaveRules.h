#pragma once
// What deinterleaving makes of each source format it accepts: the result format,
// the unpacked formats of source and result that the packed routines work in
// (the same formats where nothing is packed), the result's width divisor and
// height factor, and the routine (None: a geometry but no routine).
// X(source, result, unpacked source, unpacked result, width divisor, height factor,
// routine), in the order of the contract's handlers.

// clang-format off
#define PELLIX_DEINTERLEAVE_RULES(X) \
    X(PolarizeMono8, Mono8, PolarizeMono8, Mono8, 1, 1, None) \
    X(PolarizeMono12p, Mono12p, PolarizeMono12p, Mono12p, 1, 1, None) \
    X(PolarizeMono12Packed, Mono12Packed, PolarizeMono12Packed, Mono12Packed, 1, 1, None) \
    X(PolarizeMono12, Mono12, PolarizeMono12, Mono12, 1, 1, None) \
    X(PolarizeMono16, Mono16, PolarizeMono16, Mono16, 1, 1, None) \
    X(PolarizedAngles_0d_45d_90d_135d_Mono8, Mono8, PolarizedAngles_0d_45d_90d_135d_Mono8, Mono8, 1, 4, PolarizedAngles8) \
    X(PolarizedStokes_S0_S1_S2_S3_Mono8, Mono8, PolarizedStokes_S0_S1_S2_S3_Mono8, Mono8, 1, 4, PolarizedStokes8) \
    X(PolarizedAolp_Mono8, Mono8, PolarizedAolp_Mono8, Mono8, 1, 1, None) \
    X(PolarizedAolp_Mono12p, Mono12p, PolarizedAolp_Mono12p, Mono12p, 1, 1, None) \
    X(PolarizedAolp_Mono12, Mono12, PolarizedAolp_Mono12, Mono12, 1, 1, None) \
    X(PolarizedDolp_Mono8, Mono8, PolarizedDolp_Mono8, Mono8, 1, 1, None) \
    X(PolarizedDolp_Mono12p, Mono12p, PolarizedDolp_Mono12p, Mono12p, 1, 1, None) \
    X(PolarizedDolp_Mono12, Mono12, PolarizedDolp_Mono12, Mono12, 1, 1, None) \
    X(PolarizedDolpAolp_Mono8, Mono8, PolarizedDolpAolp_Mono8, Mono8, 1, 2, Polarized2Ch8) \
    X(PolarizedDolpAolp_Mono12p, Mono12p, PolarizedDolpAolp_Mono12, Mono12, 1, 2, Polarized2Ch12p) \
    X(PolarizedDolpAolp_Mono12, Mono12, PolarizedDolpAolp_Mono12, Mono12, 1, 2, Polarized2Ch16) \
    X(PolarizedDolpAngle_Mono8, Mono8, PolarizedDolpAngle_Mono8, Mono8, 1, 2, Polarized2Ch8) \
    X(PolarizedDolpAngle_Mono12p, Mono12p, PolarizedDolpAolp_Mono12, Mono12, 1, 2, Polarized2Ch12p) \
    X(PolarizedDolpAngle_Mono16, Mono16, PolarizedDolpAngle_Mono16, Mono16, 1, 2, Polarized2Ch16) \
    X(PolarizedAngles_0d_45d_90d_135d_BayerRG8, BayerRG8, PolarizedAngles_0d_45d_90d_135d_BayerRG8, BayerRG8, 1, 4, PolarizedAngles8) \
    X(PolarizedStokes_S0_S1_S2_S3_BayerRG8, BayerRG8, PolarizedStokes_S0_S1_S2_S3_BayerRG8, BayerRG8, 1, 4, PolarizedStokes8) \
    X(PolarizedAolp_BayerRG8, BayerRG8, PolarizedAolp_BayerRG8, BayerRG8, 1, 1, None) \
    X(PolarizedAolp_BayerRG12p, BayerRG12p, PolarizedAolp_BayerRG12p, BayerRG12p, 1, 1, None) \
    X(PolarizedAolp_BayerRG12, BayerRG12, PolarizedAolp_BayerRG12, BayerRG12, 1, 1, None) \
    X(PolarizedDolp_BayerRG8, BayerRG8, PolarizedDolp_BayerRG8, BayerRG8, 1, 1, None) \
    X(PolarizedDolp_BayerRG12p, BayerRG12p, PolarizedDolp_BayerRG12p, BayerRG12p, 1, 1, None) \
    X(PolarizedDolp_BayerRG12, BayerRG12, PolarizedDolp_BayerRG12, BayerRG12, 1, 1, None) \
    X(PolarizedDolpAolp_BayerRG8, BayerRG8, PolarizedDolpAolp_BayerRG8, BayerRG8, 1, 2, Polarized2Ch8) \
    X(PolarizedDolpAolp_BayerRG12p, BayerRG12p, PolarizedDolpAolp_BayerRG12, BayerRG12, 1, 2, Polarized2Ch12p) \
    X(PolarizedDolpAolp_BayerRG12, BayerRG12, PolarizedDolpAolp_BayerRG12, BayerRG12, 1, 2, Polarized2Ch16) \
    X(PolarizedDolpAngle_BayerRG8, BayerRG8, PolarizedDolpAngle_BayerRG8, BayerRG8, 1, 2, Polarized2Ch8) \
    X(PolarizedDolpAngle_BayerRG12p, BayerRG12p, PolarizedDolpAolp_BayerRG12, BayerRG12, 1, 2, Polarized2Ch12p) \
    X(PolarizedDolpAngle_BayerRG16, BayerRG16, PolarizedDolpAngle_BayerRG16, BayerRG16, 1, 2, Polarized2Ch16) \
    X(DualMono8, Mono8, DualMono8, Mono8, 2, 2, Dual8) \
    X(DualMono10, Mono10, DualMono10, Mono10, 2, 2, Dual16) \
    X(DualMono10p, Mono10p, DualMono10, Mono10, 2, 2, Dual10p) \
    X(DualMono10Packed, Mono10Packed, DualMono10, Mono10, 2, 2, Dual10Packed) \
    X(DualMono12, Mono12, DualMono12, Mono12, 2, 2, Dual16) \
    X(DualMono12p, Mono12p, DualMono12, Mono12, 2, 2, Dual12p) \
    X(DualMono12Packed, Mono12Packed, DualMono12, Mono12, 2, 2, Dual12Packed) \
    X(DualMono16, Mono16, DualMono16, Mono16, 2, 2, Dual16) \
    X(DualBayerRG8, BayerRG8, DualBayerRG8, BayerRG8, 2, 2, Dual8) \
    X(DualBayerRG10, BayerRG10, DualBayerRG10, BayerRG10, 2, 2, Dual16) \
    X(DualBayerRG10p, BayerRG10p, DualBayerRG10, BayerRG10, 2, 2, Dual10p) \
    X(DualBayerRG10Packed, BayerRG10Packed, DualBayerRG10, BayerRG10, 2, 2, Dual10Packed) \
    X(DualBayerRG12, BayerRG12, DualBayerRG12, BayerRG12, 2, 2, Dual16) \
    X(DualBayerRG12p, BayerRG12p, DualBayerRG12, BayerRG12, 2, 2, Dual12p) \
    X(DualBayerRG12Packed, BayerRG12Packed, DualBayerRG12, BayerRG12, 2, 2, Dual12Packed) \
    X(DualBayerRG16, BayerRG16, DualBayerRG16, BayerRG16, 2, 2, Dual16) \
    X(DualBayerGR8, BayerGR8, DualBayerGR8, BayerGR8, 2, 2, Dual8) \
    X(DualBayerGR10, BayerGR10, DualBayerGR10, BayerGR10, 2, 2, Dual16) \
    X(DualBayerGR10p, BayerGR10p, DualBayerGR10, BayerGR10, 2, 2, Dual10p) \
    X(DualBayerGR10Packed, BayerGR10Packed, DualBayerGR10, BayerGR10, 2, 2, Dual10Packed) \
    X(DualBayerGR12, BayerGR12, DualBayerGR12, BayerGR12, 2, 2, Dual16) \
    X(DualBayerGR12p, BayerGR12p, DualBayerGR12, BayerGR12, 2, 2, Dual12p) \
    X(DualBayerGR12Packed, BayerGR12Packed, DualBayerGR12, BayerGR12, 2, 2, Dual12Packed) \
    X(DualBayerGR16, BayerGR16, DualBayerGR16, BayerGR16, 2, 2, Dual16) \
    X(DualBayerGB8, BayerGB8, DualBayerGB8, BayerGB8, 2, 2, Dual8) \
    X(DualBayerGB10, BayerGB10, DualBayerGB10, BayerGB10, 2, 2, Dual16) \
    X(DualBayerGB10p, BayerGB10p, DualBayerGB10, BayerGB10, 2, 2, Dual10p) \
    X(DualBayerGB10Packed, BayerGB10Packed, DualBayerGB10, BayerGB10, 2, 2, Dual10Packed) \
    X(DualBayerGB12, BayerGB12, DualBayerGB12, BayerGB12, 2, 2, Dual16) \
    X(DualBayerGB12p, BayerGB12p, DualBayerGB12, BayerGB12, 2, 2, Dual12p) \
    X(DualBayerGB12Packed, BayerGB12Packed, DualBayerGB12, BayerGB12, 2, 2, Dual12Packed) \
    X(DualBayerGB16, BayerGB16, DualBayerGB16, BayerGB16, 2, 2, Dual16) \
    X(DualBayerBG8, BayerBG8, DualBayerBG8, BayerBG8, 2, 2, Dual8) \
    X(DualBayerBG10, BayerBG10, DualBayerBG10, BayerBG10, 2, 2, Dual16) \
    X(DualBayerBG10p, BayerBG10p, DualBayerBG10, BayerBG10, 2, 2, Dual10p) \
    X(DualBayerBG10Packed, BayerBG10Packed, DualBayerBG10, BayerBG10, 2, 2, Dual10Packed) \
    X(DualBayerBG12, BayerBG12, DualBayerBG12, BayerBG12, 2, 2, Dual16) \
    X(DualBayerBG12p, BayerBG12p, DualBayerBG12, BayerBG12, 2, 2, Dual12p) \
    X(DualBayerBG12Packed, BayerBG12Packed, DualBayerBG12, BayerBG12, 2, 2, Dual12Packed) \
    X(DualBayerBG16, BayerBG16, DualBayerBG16, BayerBG16, 2, 2, Dual16) \
    X(QuadMono8, Mono8, QuadMono8, Mono8, 4, 4, Quad8) \
    X(QuadMono10, Mono10, QuadMono10, Mono10, 4, 4, Quad16) \
    X(QuadMono10p, Mono10p, QuadMono10, Mono10, 4, 4, Quad10p) \
    X(QuadMono10Packed, Mono10Packed, QuadMono10, Mono10, 4, 4, Quad10Packed) \
    X(QuadMono12, Mono12, QuadMono12, Mono12, 4, 4, Quad16) \
    X(QuadMono12p, Mono12p, QuadMono12, Mono12, 4, 4, Quad12p) \
    X(QuadMono12Packed, Mono12Packed, QuadMono12, Mono12, 4, 4, Quad12Packed) \
    X(QuadMono16, Mono16, QuadMono16, Mono16, 4, 4, Quad16) \
    X(QuadBayerRG8, BayerRG8, QuadBayerRG8, BayerRG8, 4, 4, Quad8) \
    X(QuadBayerRG10, BayerRG10, QuadBayerRG10, BayerRG10, 4, 4, Quad16) \
    X(QuadBayerRG10p, BayerRG10p, QuadBayerRG10, BayerRG10, 4, 4, Quad10p) \
    X(QuadBayerRG10Packed, BayerRG10Packed, QuadBayerRG10, BayerRG10, 4, 4, Quad10Packed) \
    X(QuadBayerRG12, BayerRG12, QuadBayerRG12, BayerRG12, 4, 4, Quad16) \
    X(QuadBayerRG12p, BayerRG12p, QuadBayerRG12, BayerRG12, 4, 4, Quad12p) \
    X(QuadBayerRG12Packed, BayerRG12Packed, QuadBayerRG12, BayerRG12, 4, 4, Quad12Packed) \
    X(QuadBayerRG16, BayerRG16, QuadBayerRG16, BayerRG16, 4, 4, Quad16) \
    X(QuadBayerGR8, BayerGR8, QuadBayerGR8, BayerGR8, 4, 4, Quad8) \
    X(QuadBayerGR10, BayerGR10, QuadBayerGR10, BayerGR10, 4, 4, Quad16) \
    X(QuadBayerGR10p, BayerGR10p, QuadBayerGR10, BayerGR10, 4, 4, Quad10p) \
    X(QuadBayerGR10Packed, BayerGR10Packed, QuadBayerGR10, BayerGR10, 4, 4, Quad10Packed) \
    X(QuadBayerGR12, BayerGR12, QuadBayerGR12, BayerGR12, 4, 4, Quad16) \
    X(QuadBayerGR12p, BayerGR12p, QuadBayerGR12, BayerGR12, 4, 4, Quad12p) \
    X(QuadBayerGR12Packed, BayerGR12Packed, QuadBayerGR12, BayerGR12, 4, 4, Quad12Packed) \
    X(QuadBayerGR16, BayerGR16, QuadBayerGR16, BayerGR16, 4, 4, Quad16) \
    X(QuadBayerGB8, BayerGB8, QuadBayerGB8, BayerGB8, 4, 4, Quad8) \
    X(QuadBayerGB10, BayerGB10, QuadBayerGB10, BayerGB10, 4, 4, Quad16) \
    X(QuadBayerGB10p, BayerGB10p, QuadBayerGB10, BayerGB10, 4, 4, Quad10p) \
    X(QuadBayerGB10Packed, BayerGB10Packed, QuadBayerGB10, BayerGB10, 4, 4, Quad10Packed) \
    X(QuadBayerGB12, BayerGB12, QuadBayerGB12, BayerGB12, 4, 4, Quad16) \
    X(QuadBayerGB12p, BayerGB12p, QuadBayerGB12, BayerGB12, 4, 4, Quad12p) \
    X(QuadBayerGB12Packed, BayerGB12Packed, QuadBayerGB12, BayerGB12, 4, 4, Quad12Packed) \
    X(QuadBayerGB16, BayerGB16, QuadBayerGB16, BayerGB16, 4, 4, Quad16) \
    X(QuadBayerBG8, BayerBG8, QuadBayerBG8, BayerBG8, 4, 4, Quad8) \
    X(QuadBayerBG10, BayerBG10, QuadBayerBG10, BayerBG10, 4, 4, Quad16) \
    X(QuadBayerBG10p, BayerBG10p, QuadBayerBG10, BayerBG10, 4, 4, Quad10p) \
    X(QuadBayerBG10Packed, BayerBG10Packed, QuadBayerBG10, BayerBG10, 4, 4, Quad10Packed) \
    X(QuadBayerBG12, BayerBG12, QuadBayerBG12, BayerBG12, 4, 4, Quad16) \
    X(QuadBayerBG12p, BayerBG12p, QuadBayerBG12, BayerBG12, 4, 4, Quad12p) \
    X(QuadBayerBG12Packed, BayerBG12Packed, QuadBayerBG12, BayerBG12, 4, 4, Quad12Packed) \
    X(QuadBayerBG16, BayerBG16, QuadBayerBG16, BayerBG16, 4, 4, Quad16)
// clang-format on
