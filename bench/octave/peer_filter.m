function [logLik, meanV] = peer_filter(p, x0, equity, debt, maturity)
%PEER_FILTER  The particle filter of structpf written as vectorized Octave.
%   [logLik, meanV] = PEER_FILTER(params, x0, equity, debt, maturity) runs
%   the same algorithm as the module: per observation the call value
%   inverted by bisection at G = max(21, floor(M/20)) noise levels over
%   +-5 delta (all levels side by side), normal noise per particle and the
%   linear interpolation of the grid at it, the sort, the importance weights
%   and the smooth resampling with stratified uniforms. It is what a user
%   would write without the module: Octave's own generator (randn, rand)
%   and normal distribution function (erfc), whole-vector operations, no
%   loop over particles. Its numbers are not the
%   module's bits; its time is the benchmark's point of comparison.
  M = numel(x0);
  G = max(21, floor(M / 20));
  W = 10 * p.delta;
  step = W / (G - 1);
  half = W / 2;
  levels = (0:G - 1)' * step - half;
  cloud = sort(x0(:));
  nObs = numel(equity);
  logLik = zeros(nObs, 1);
  meanV = zeros(nObs, 1);
  for k = 1:nObs
    K = debt(k);
    T = maturity(k);
    grid = invert_calls(equity(k) * exp(levels), K, T, p);
    eta = p.delta * randn(M, 1);
    l = ceil((half + eta) / step);
    li = min(max(l, 1), G - 1);
    o = ((li * step - half) - eta) / step;
    lnV = (1 - o) .* grid(li + 1) + o .* grid(li);
    lnV(~(l > 0)) = grid(1);
    lnV(l > G - 1) = grid(G);
    [lnV, perm] = sort(lnV);
    w = weights(lnV, cloud(perm), eta(perm), K, T, p);
    B = sum(w);
    logLik(k) = log(B / M);
    if B == 0 || isnan(B)
      logLik(k:end) = log(B / M);
      meanV(k:end) = -9999;
      return;
    end
    cloud = smooth_resample(lnV, w / B, M);
    meanV(k) = mean(exp(cloud));
  end
end

function lnV = invert_calls(E, K, T, p)
  % Bisection on every level at once, each level frozen once its call value
  % lies within 1e-7 of its equity value.
  lower = log(E * 0.999);
  upper = log((exp(-p.r * T) * K + E) * 1.001);
  lnV = zeros(size(E));
  running = true(size(E));
  for pass = 1:1000
    mid = (lower + upper) / 2;
    v = call_value(mid, K, T, p);
    lnV(running) = mid(running);
    done = abs(v - E) < 1e-7 | isnan(v);
    above = v > E & running;
    below = ~(v > E) & running;
    upper(above) = mid(above);
    lower(below) = mid(below);
    running = running & ~done;
    if ~any(running)
      break;
    end
  end
end

function c = call_value(lnV, K, T, p)
  h = sqrt(T) * p.sigma;
  d1 = ((lnV - log(K)) + (p.sigma^2 / 2 + p.r) * T) / h;
  c = exp(lnV) .* norm_cdf(d1) - exp(-p.r * T) * norm_cdf(d1 - h) * K;
end

function c = norm_cdf(x)
  % Octave's own complementary error function, as a user would write it;
  % the module's Abramowitz and Stegun polynomial would only add whole-vector
  % operations here.
  c = 0.5 * erfc(-x / sqrt(2));
end

function w = weights(x, prev, eta, K, T, p)
  sd = sqrt(p.dt) * p.sigma;
  drift = (p.mu - p.sigma^2 / 2) * p.dt;
  dens = exp(-(x - (drift + prev)) .^ 2 / (2 * sd^2)) / (sqrt(2 * 3.14159265358979) * sd);
  d1 = ((x - log(K)) + (p.sigma^2 / 2 + p.r) * T) / (sqrt(T) * p.sigma);
  w = ((exp(eta) .* dens) ./ exp(x)) ./ norm_cdf(d1);
end

function out = smooth_resample(x, w, n)
  nx = numel(x);
  lambda = [(2 * w(1) + w(2)) / 2; (w(2:nx - 2) + w(3:nx - 1)) / 2; (2 * w(nx) + w(nx - 1)) / 2];
  S = cumsum(lambda);
  u = ((0:n - 1)' + rand(n, 1)) / n;
  bin = min(lookup(S, u) + 1, nx - 1);
  phi = min((u - (S(bin) - lambda(bin))) ./ lambda(bin), 1);
  out = x(bin) + (x(bin + 1) - x(bin)) .* phi;
  first = bin == 1;
  c = 2 * w(1) + w(2);
  f = max(phi(first) - w(1) / c, 0);
  out(first) = x(1) + ((c * f) / (w(2) + w(1))) * (x(2) - x(1));
  last = bin == nx - 1;
  d = w(nx - 1);
  e = w(nx);
  inside = last & (d + e) / (2 * e + d) > phi;
  out(inside) = x(nx - 1) + ((x(nx) - x(nx - 1)) * ((2 * e + d) / (d + e))) * phi(inside);
  out(last & ~inside) = x(nx);
end
