%STRUCTPF  Particle filter for a structural credit model of one firm.
%   [logLik, meanV] = STRUCTPF(params, x0, R, seed, equity, debt, maturity)
%   [logLik, meanV, credit] = STRUCTPF(...)
%   runs the particle filter over a firm's series of observed equity values.
%   The equity is valued as a European (Black-Scholes) call on the firm's
%   asset value V, struck at the debt K with maturity T; between observations
%   ln V moves by (mu - sigma^2/2)*dt plus a normal step of variance
%   sigma^2*dt, and each observed equity value is the model value times
%   exp(eta), eta normal with mean 0 and standard deviation delta.
%
%   Inputs:
%     params    1x1 struct with the real double scalar fields
%                 sigma  asset volatility per unit of time, >= 0
%                 r      riskless rate, continuously compounded
%                 mu     asset drift
%                 dt     time between two observations, >= 0
%                 delta  standard deviation of the log equity noise, >= 0
%               where dt and r may also be nObs x 1 columns, one value per
%               observation: dt(k) the time from observation k-1 to k (for
%               k = 1, from the initial particles), so that its step has
%               drift (mu - sigma^2/2)*dt(k) and variance sigma^2*dt(k),
%               and r(k) the rate that prices observation k's equity and
%               its pd_rn (columns that repeat one value give the scalar's
%               bits); and optionally
%                 horizon  the horizon H of dd, pd and pd_rn, a positive
%                          finite scalar in the unit of time of dt; without
%                          it, H is each observation's own maturity
%                 threads  threads that share each observation's work, a
%                          whole number from 1 to 256 (structpf:threads
%                          otherwise); absent means 1, the calling thread
%                          alone, which suits calls from parfor or
%                          parfeval. The outputs are the same bits for any
%                          number of threads. A run uses no more threads
%                          than the cores it may run on and than its
%                          particles pay for (8 below 2,048 particles, one
%                          per 256 above).
%                 draws    the number of parameter draws of the intervals
%                          in credit (below), a whole number from 0 to
%                          100000; 0 draws none. It needs covariance, and
%                          sigma, mu and delta within the search box that
%                          holds every draw (sigma 1e-4 to 10, mu -10 to
%                          10, delta 1e-6 to 1)
%                 covariance  the 3x3 covariance of (ln sigma, mu,
%                          ln delta), the coordinates an estimate reports
%                          its covariance in (its cov_* columns): finite,
%                          symmetric (to 1e-8 of sqrt(c_ii c_jj); its
%                          lower triangle is used) and positive definite.
%                          Given only with draws, and checked even for 0
%                          draws
%     x0        M x 1 column of initial particles: log asset values, any
%               order
%     R         the particle count; must equal M (at least 3 particles)
%     seed      seed of the random-number generator, a whole number from
%               -2^63 to 2^63 - 1; its low 32 bits are used
%     equity    nObs x 1 column of observed equity values; an empty one
%               ([] or zeros(0, 1)) means no observations
%     debt      nObs x 1 column: the debt value (strike) at each observation
%     maturity  nObs x 1 column: the debt's maturity at each observation
%   All numeric inputs are real, full (not sparse) double arrays; a row or a
%   matrix where a column belongs, a debt, maturity, dt or r column of
%   another length than equity and a negative sigma, dt or delta (or an
%   entry of a dt column) are refused (the identifiers below). Zero values and the series' values themselves are
%   not checked: they follow the model's arithmetic.
%
%   Outputs (nObs x 1 columns):
%     logLik    log-likelihood contribution of each observation, the log of
%               the mean importance weight; sum(logLik) is the log-likelihood
%     meanV     filtered mean asset value V after each observation
%     credit    (only when asked for; otherwise not computed) a 1x1 struct
%               of nObs x 1 columns, the credit measures of each observation
%               k from its weights w_1..w_M (before normalising; B their
%               sum) and the cloud x_1..x_M of log asset values after its
%               resampling (exp-averaged, meanV):
%                 ess              B^2 / sum(w_i^2), the effective sample
%                                  size of the weights (M when all equal)
%                 asset_value_q05  5 % quantile of V_i = exp(x_i): with the
%                                  V_i sorted, h = (M-1) q, j = floor(h),
%                                  Q = V_(j) + (h - j) (V_(j+1) - V_(j))
%                 asset_value_q50  the median, the same way
%                 asset_value_q95  95 % quantile, the same way; from q05
%                                  to q95 the filter's 90 % band of V at
%                                  params, their own uncertainty left out
%                 dd               mean over the cloud of the distance to
%                                  default DD_i = (x_i - log(K) +
%                                  (mu - sigma^2/2) H) / (sigma sqrt(H)),
%                                  K = debt(k)
%                 pd               mean of Phi(-DD_i), Phi(z) =
%                                  erfc(-z/sqrt(2))/2: the probability of
%                                  default within H under the drift mu,
%                                  with the filter's uncertainty about V
%                 pd_rn            the same with r in place of mu (risk
%                                  neutral, 1 - N(d2) of the call)
%               Where sigma or H is 0, DD_i is +Inf where x_i + (mu -
%               sigma^2/2) H lies above log(K), -Inf below and NaN on it:
%               pd and pd_rn are then the share of the cloud below (NaN if a
%               particle lies on it), dd is +Inf or -Inf when the whole cloud
%               lies on one side and NaN otherwise. In a run, sigma = 0
%               makes every weight NaN, so the filter stops at the first
%               observation and every field is NaN; H = 0 comes from a
%               maturity of 0, where pd is the share of the cloud below K.
%               With draws and covariance, credit also holds, per
%               observation, the ends of 95 % intervals that carry the
%               parameters' uncertainty as well as the filter's:
%                 asset_value_lower, asset_value_upper   of V
%                 pd_lower, pd_upper                     of pd
%                 pd_rn_lower, pd_rn_upper               of pd_rn
%                 dd_lower, dd_upper                     of dd
%               The filter runs at each of the draws (u = u0 + L e in
%               u = (ln sigma, mu, ln delta), u0 at params, L L' the
%               covariance, e standard normal from the generator seeded
%               with the seed's low 32 bits; ln delta's deviation widened
%               1.5 times; each draw held inside the search box), every run
%               from x0 with M particles and the seed, as the call's own
%               run. Per observation each run's cloud of ln V counts as the
%               two-piece normal through its median and its 5 % and 95 %
%               quantiles, and the ends are the 2.5 % and 97.5 % quantiles
%               of the runs' equal mixture; dd's likewise from each draw's
%               DD of ln V, pd's are Phi(-dd_upper) and Phi(-dd_lower), and
%               pd_rn's the same with r in place of mu. The draws' runs
%               all start from x0, so that they are the call's own filter at
%               other parameters. An estimate's last_* intervals are not
%               quite these at its estimate and covariance: each of its runs
%               starts with every particle at the first observation's
%               inversion at the draw's own parameters, and its draws follow
%               the shape of its profile intervals. A draw's
%               run that stops early leaves the observations from its stop
%               on; where none is left the ends are NaN. The draws cost a
%               filter run each: with threads, they run side by side.
%               Nothing else in the outputs moves.
%   If the weights of an observation sum to zero (or to NaN), the filter
%   stops there: from that observation on logLik holds the log of its mean
%   weight (-Inf or NaN), meanV holds -9999 and every field of credit NaN.
%   Asking for credit changes no bit of logLik and meanV.
%
%   Every call reseeds the generator, so equal inputs give equal outputs.
%   R other than M fails with "for now only handle M==R"; a call whose
%   equity value cannot be inverted prints three diagnostic values and fails
%   with "bracketing is not done in GetlnV_center". When the inversion runs
%   out of passes it warns "MAXITER reached in GetlnV_center" and goes on.
%
%   Every error and the warning carry an identifier structpf:<reason>:
%   Refusals, before any output is created or any work done:
%     structpf:nrhs               other than 7 inputs
%     structpf:nlhs               more than 3 outputs
%     structpf:notStruct          params is not a 1x1 struct
%     structpf:missingField       a parameter's field is missing from params
%     structpf:fieldNotScalar     a field of params is not a real double scalar
%                                 (nor, for dt and r, a column)
%     structpf:threads            params.threads is not a whole number in
%                                 range, or the run's threads could not start
%     structpf:negativeParameter  a parameter marked >= 0 above is negative
%     structpf:badHorizon         params.horizon is not positive and finite
%     structpf:draws              params.draws is not a whole number in range,
%                                 comes without params.covariance, or centres
%                                 the draws outside the search box
%     structpf:covariance         params.covariance is not a finite, symmetric,
%                                 positive definite 3x3 real double matrix, or
%                                 comes without params.draws
%     structpf:notRealDouble      x0 or a series is not real, full double data
%     structpf:notColumn          a row or a matrix where a column belongs
%     structpf:tooLarge           a column of more rows than the filter counts
%     structpf:notScalar          R or seed is not a real double scalar
%     structpf:notFinite          R or seed is not finite
%     structpf:notWhole           R or seed is not a whole number
%     structpf:particleCount      R other than M
%     structpf:tooFewParticles    fewer than 3 particles
%     structpf:seedRange          seed outside [-2^63, 2^63)
%     structpf:seriesLength       debt, maturity, or a column params.dt or
%                                 params.r, of another length than equity
%   Failures of the run, after which no output is returned:
%     structpf:bracket            an equity value the inversion cannot bracket
%     structpf:invalidArgument    the filter refused its arguments
%     structpf:outOfMemory        no memory for the outputs or the run
%     structpf:internal           any other failure of the run
%   The warning, after which the run goes on:
%     structpf:maxiter            the inversion ran out of passes
%
%   Example:
%     params = struct('sigma', 0.2, 'r', 0.05, 'mu', 0.08, 'dt', 1/250, ...
%                     'delta', 0.01);
%     M = 1000;
%     x0 = log(100) + 0.05 * randn(M, 1);
%     equity = [25; 25.3; 24.8; 25.6];
%     debt = 80 * ones(4, 1);
%     maturity = [1; 1 - 1/250; 1 - 2/250; 1 - 3/250];
%     [logLik, meanV] = structpf(params, x0, M, 42, equity, debt, maturity);
%     fprintf('log-likelihood %.6f, last asset value %.4f\n', ...
%             sum(logLik), meanV(end));
%     [~, ~, credit] = structpf(params, x0, M, 42, equity, debt, maturity);
%     fprintf('default probability %.4f, filter''s 90 %% band of V [%.2f, %.2f]\n', ...
%             credit.pd(end), credit.asset_value_q05(end), ...
%             credit.asset_value_q95(end));
%     params.draws = 40;
%     params.covariance = [0.0025 0.002 -0.001; 0.002 0.04 -0.004; ...
%                          -0.001 -0.004 0.01];
%     [~, ~, credit] = structpf(params, x0, M, 42, equity, debt, maturity);
%     fprintf('pd %.4f, its 95 %% interval with the parameters'' uncertainty [%.4f, %.4f]\n', ...
%             credit.pd(end), credit.pd_lower(end), credit.pd_upper(end));
%
%   The module is built by CMake (build/structpf.mex) or, from MATLAB or
%   Octave, by build_structpf.
%
%   See also BUILD_STRUCTPF.

% The function itself is the compiled module; this file holds its help.
error('structpf:notBuilt', 'the structpf module is not built on the path: run build_structpf');
