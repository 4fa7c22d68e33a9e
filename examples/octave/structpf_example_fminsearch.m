function result = structpf_example_fminsearch(nObs, M, maxIter)
%STRUCTPF_EXAMPLE_FMINSEARCH  Estimate a simulated firm with fminsearch over structpf.
%   RESULT = STRUCTPF_EXAMPLE_FMINSEARCH simulates 250 daily observations of
%   a firm from the structural model (asset value 150, debt 100 due in one
%   year, sigma = 0.25, mu = 0.06, delta = 0.01) and estimates sigma, mu and
%   delta by maximising the filter's log-likelihood with fminsearch.
%   RESULT = STRUCTPF_EXAMPLE_FMINSEARCH(NOBS, M, MAXITER) uses NOBS
%   observations, M particles and at most MAXITER iterations (defaults 250,
%   200 and 200).
%
%   The filter's seed stays fixed during the search (common random numbers),
%   so the likelihood is a deterministic function of the parameters and the
%   simplex does not chase noise. sigma and delta are searched on the log
%   scale, which keeps them positive.
%
%   RESULT has the fields sigma, mu, delta (the estimates), logLik (the
%   log-likelihood at the estimates), start (the log-likelihood at the
%   starting point), evaluations and iterations.
%
%   With 250 observations delta is identified; with 100 its estimate can
%   run to the edge, zero.
%
%   Example:
%     result = structpf_example_fminsearch(250, 200, 200);
%
%   See also STRUCTPF, FMINSEARCH.

if nargin < 1, nObs = 250; end
if nargin < 2, M = 200; end
if nargin < 3, maxIter = 200; end

firm = simulate_firm(nObs);

% The initial cloud: a deterministic normal spread around the asset value
% that the first equity value implies when the call is deep in the money.
guess = firm.equity(1) + firm.debt(1) * exp(-firm.r * firm.maturity(1));
x0 = log(guess) + 0.02 * sqrt(2) * erfinv(2 * ((1:M)' - 0.5) / M - 1);
seed = 2026;

objective = @(theta) negative_loglik(theta, firm, x0, M, seed);
theta0 = [log(0.4); 0.0; log(0.03)];
options = optimset('MaxIter', maxIter, 'MaxFunEvals', 4 * maxIter, 'Display', 'off');
[theta, nll, ~, output] = fminsearch(objective, theta0, options);

result = struct('sigma', exp(theta(1)), 'mu', theta(2), 'delta', exp(theta(3)), ...
                'logLik', -nll, 'start', -objective(theta0), ...
                'evaluations', output.funcCount, 'iterations', output.iterations);
fprintf('%d observations, %d particles, seed %d\n', nObs, M, seed);
fprintf('           true   estimate\n');
fprintf('sigma  %8.4f   %8.4f\n', 0.25, result.sigma);
fprintf('mu     %8.4f   %8.4f\n', 0.06, result.mu);
% delta to five decimals: an estimate that runs to the edge (zero) shows as
% such, not as a rounded 0.0000 beside a true 0.01.
fprintf('delta  %8.5f   %8.5f\n', 0.01, result.delta);
fprintf('log-likelihood %.4f (start %.4f), %d evaluations\n', result.logLik, result.start, ...
        result.evaluations);
end

function nll = negative_loglik(theta, firm, x0, M, seed)
p = struct('sigma', exp(theta(1)), 'r', firm.r, 'mu', theta(2), 'dt', firm.dt, ...
           'delta', exp(theta(3)));
logLik = structpf(p, x0, M, seed, firm.equity, firm.debt, firm.maturity);
nll = -sum(logLik);
if isnan(nll)
  nll = Inf;
end
end

function firm = simulate_firm(nObs)
% ln V moves by (mu - sigma^2/2) dt + sigma sqrt(dt) Z; the equity is the
% Black-Scholes call times exp(delta Z'). Octave's own generator, seeded
% here and restored afterwards.
sigma = 0.25; mu = 0.06; delta = 0.01;
firm = struct('r', 0.03, 'dt', 1 / 250);
saved = randn('state');
randn('state', 42);
steps = randn(nObs, 1);
noise = randn(nObs, 1);
randn('state', saved);
lnV = log(150) + [0; cumsum((mu - sigma^2 / 2) * firm.dt + sigma * sqrt(firm.dt) * steps(1:end - 1))];
firm.debt = 100 * ones(nObs, 1);
firm.maturity = ones(nObs, 1);
N = @(x) 0.5 * erfc(-x / sqrt(2));
d1 = (lnV - log(firm.debt) + (sigma^2 / 2 + firm.r) * firm.maturity) ./ (sigma * sqrt(firm.maturity));
d2 = d1 - sigma * sqrt(firm.maturity);
call = exp(lnV) .* N(d1) - firm.debt .* exp(-firm.r * firm.maturity) .* N(d2);
firm.equity = call .* exp(delta * noise);
end

%!test
%! printed = evalc('result = structpf_example_fminsearch(60, 60, 15);');
%! assert(~isempty(strfind(printed, '60 observations, 60 particles, seed 2026')));
%! assert(isfinite(result.logLik));
%! assert(result.logLik >= result.start);
%! assert(result.sigma > 0 && result.delta > 0);
