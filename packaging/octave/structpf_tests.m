
% Tests of the installed module, run by "pkg test structpf" and "test structpf".

%!shared params, x0, equity, debt, maturity
%! params = struct('sigma', 0.25, 'r', 0.03, 'mu', 0.05, 'dt', 1 / 250, 'delta', 0.01);
%! x0 = log(157) + 0.002 * (mod(7 * (0:49)', 50) - 25);
%! equity = [60; 61.2; 59.8; 58.1; 60.5];
%! debt = 100 * ones(5, 1);
%! maturity = ones(5, 1);

%!test
%! [logLik, meanV] = structpf(params, x0, 50, 11, equity, debt, maturity);
%! assert(size(logLik), [5, 1]);
%! assert(size(meanV), [5, 1]);
%! assert(all(isfinite(logLik)));
%! assert(all(meanV > 140 & meanV < 175));

%!test  # every call reseeds
%! [a1, b1] = structpf(params, x0, 50, 5, equity, debt, maturity);
%! [a2, b2] = structpf(params, x0, 50, 5, equity, debt, maturity);
%! assert(num2hex([a2; b2]), num2hex([a1; b1]));
%! a3 = structpf(params, x0, 50, 6, equity, debt, maturity);
%! assert(~isequal(a3, a1));

%!error <seed must be a whole number> structpf(params, x0, 50, 5.9, equity, debt, maturity)

%!test  # proposals far from every particle: the filter stops at once
%! [logLik, meanV] = structpf(params, x0 - log(157) + log(1e6), 50, 11, equity, debt, maturity);
%! assert(logLik, -Inf(5, 1));
%! assert(meanV, -9999 * ones(5, 1));

%!error <for now only handle M==R> structpf(params, x0, 49, 11, equity, debt, maturity)
%!test  # a failed inversion prints its three values, then ends the call
%! bad = debt;
%! bad(3) = -80;  # no logarithm: the grid's upper call value is not a number
%! err = [];
%! printed = evalc('try, structpf(params, x0, 50, 11, equity, bad, maturity); catch err, end');
%! assert(~isempty(err));
%! assert(err.identifier, 'structpf:bracket');
%! assert(err.message, 'structpf: bracketing is not done in GetlnV_center');
%! lines = strsplit(printed, "\n");
%! assert(numel(lines), 4);  # three lines, each ended by a newline
%! assert(lines{2}, sprintf('%f ', equity(3) * exp(-5 * params.delta)));
%! assert(lines{4}, '');
%!error <equity must be a column vector, got 1x5; pass equity\(:\)> structpf(params, x0, 50, 11, equity', debt, maturity)
%!warning <MAXITER reached in GetlnV_center> structpf(setfield(params, 'delta', 150), x0, 50, 11, equity, debt, maturity);

%!test  # parameter draws add intervals that carry the parameters' uncertainty
%! p = params;
%! p.draws = 8;
%! p.covariance = diag([0.0025, 0.04, 0.01]);
%! [logLik, meanV, credit] = structpf(p, x0, 50, 11, equity, debt, maturity);
%! [plainL, plainV] = structpf(params, x0, 50, 11, equity, debt, maturity);
%! assert(num2hex([logLik; meanV]), num2hex([plainL; plainV]));
%! assert(all(credit.pd_lower < credit.pd & credit.pd < credit.pd_upper));
%! assert(all(credit.asset_value_lower < meanV & meanV < credit.asset_value_upper));

%!error <params.covariance is given without params.draws> structpf(setfield(params, 'covariance', eye(3)), x0, 50, 5, equity, debt, maturity)
