#pragma once

#include <cstdint>
#include <vector>

#include "model/params.hpp"

// A second implementation of the whole filter run, written directly from its
// mathematics with plain loops and sharing no code with model/ or filter/: its own
// generator, normal functions, call value, bisection, sort and stages. The
// fast RunFilter must agree with it bit for bit.

namespace structpf::reference {

// One element as the sorts see it.
struct Element {
  double value;
  int index;
};

// Heap sort in the filter's total order: ascending value (+0 and -0 equal),
// equal values by ascending index, values that are not a number after all
// numbers, also by index.
void HeapSort(std::vector<Element>& items);

// As RunFilter, without its checks; an inversion whose bracket fails throws
// std::runtime_error. Where dt or r is given (nObs values), observation k
// steps from the cloud before it over dt[k] instead of p.dt and is priced at
// r[k] instead of p.r.
void Run(const double* x0, int M, ModelParams p, int seed, const double* equity, const double* debt,
         const double* maturity, int nObs, double* logLik, double* meanV, const double* dt = nullptr,
         const double* r = nullptr);

// The smooth resampling's placement of the stratified uniforms
// u[j] = U[j] / n + j / n (n = out.size()) on the support x with the
// normalised weights w, for uniforms U of any values.
void PlaceUniforms(std::vector<double>& out, const std::vector<double>& x, const std::vector<double>& w,
                   const std::vector<double>& U);

// GetlnV_center's bisection; `passes` receives the passes it ran.
double Invert(double E, double K, double T, double r, double sigma, int& passes);

}  // namespace structpf::reference
