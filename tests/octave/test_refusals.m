function test_refusals()
% Every refused call raises its identifier; after each the session still
% gives the same results. Every refusal that help structpf lists has a case
% here but structpf:tooLarge, a column of 2^31 rows, which the host layer's
% arrays without data reach (gateway_tests).
in = structpf_case();
[refL, refV] = call_structpf(in);
p = in.params;

cases = {
  % the call's shape
  @() structpf(p, in.x0, in.R, in.seed, in.equity, in.debt), 'structpf:nrhs', 'expected 7 inputs'
  @() structpf(p, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity, 1), 'structpf:nrhs', 'got 8'
  @() four_outputs(in), 'structpf:nlhs', 'at most 3 outputs'
  % the parameter struct
  @() call_structpf(with(in, 'params', 0.2)), 'structpf:notStruct', '1x1 struct'
  @() call_structpf(with(in, 'params', [p p])), 'structpf:notStruct', '1x1 struct'
  @() call_structpf(with(in, 'params', rmfield(p, 'delta'))), 'structpf:missingField', '"delta"'
  @() call_structpf(with(in, 'params', setfield(p, 'r', [0.05 0.05]))), 'structpf:fieldNotScalar', 'params.r'
  @() call_structpf(with(in, 'params', setfield(p, 'mu', []))), 'structpf:fieldNotScalar', 'params.mu'
  @() call_structpf(with(in, 'params', setfield(p, 'dt', 1i))), 'structpf:fieldNotScalar', 'params.dt'
  @() call_structpf(with(in, 'params', setfield(p, 'delta', int32(1)))), 'structpf:fieldNotScalar', 'params.delta'
  @() call_structpf(with(in, 'params', setfield(p, 'sigma', 'a'))), 'structpf:fieldNotScalar', 'params.sigma'
  @() call_structpf(with(in, 'params', setfield(p, 'sigma', -0.2))), 'structpf:negativeParameter', 'params.sigma must not be negative, got -0.2'
  @() call_structpf(with(in, 'params', setfield(p, 'dt', -1 / 250))), 'structpf:negativeParameter', 'params.dt must not be negative'
  @() call_structpf(with(in, 'params', setfield(p, 'delta', -0.01))), 'structpf:negativeParameter', 'params.delta must not be negative, got -0.01'
  @() call_structpf(with(in, 'params', setfield(p, 'horizon', 0))), 'structpf:badHorizon', 'params.horizon'
  @() call_structpf(with(in, 'params', setfield(p, 'horizon', -Inf))), 'structpf:badHorizon', 'positive and finite'
  @() call_structpf(with(in, 'params', setfield(p, 'horizon', [1 2]))), 'structpf:fieldNotScalar', 'params.horizon'
  @() call_structpf(with(in, 'params', setfield(p, 'threads', 0))), 'structpf:threads', 'params.threads must be a whole number from 1 to'
  @() call_structpf(with(in, 'params', setfield(p, 'threads', single(2)))), 'structpf:threads', 'params.threads must be a real double scalar'
  % the parameter draws and their covariance
  @() call_structpf(with(in, 'params', draws(p, 2.5))), 'structpf:draws', 'params.draws must be a whole number from 0 to 100000, got 2.5'
  @() call_structpf(with(in, 'params', setfield(p, 'draws', 40))), 'structpf:draws', 'params has no field "covariance"'
  @() call_structpf(with(in, 'params', setfield(draws(p, 40), 'sigma', 0))), 'structpf:draws', 'params.sigma = 0 lies outside the search box'
  @() call_structpf(with(in, 'params', setfield(p, 'covariance', eye(3)))), 'structpf:covariance', 'params.covariance is given without params.draws'
  @() call_structpf(with(in, 'params', setfield(draws(p, 40), 'covariance', eye(2)))), 'structpf:covariance', 'got a 2x2 double array'
  @() call_structpf(with(in, 'params', setfield(draws(p, 40), 'covariance', single(eye(3))))), 'structpf:covariance', 'got a 3x3 single array'
  @() call_structpf(with(in, 'params', setfield(draws(p, 0), 'covariance', [1 0 0; 0.5 1 0; 0 0 1]))), 'structpf:covariance', 'is not symmetric: 0.5 at row 2, column 1 but 0 at row 1, column 2'
  @() call_structpf(with(in, 'params', setfield(draws(p, 40), 'covariance', [1 2 0; 2 1 0; 0 0 1]))), 'structpf:covariance', 'is not positive definite'
  @() call_structpf(with(in, 'params', setfield(draws(p, 40), 'covariance', [1 0 0; 0 NaN 0; 0 0 1]))), 'structpf:covariance', 'holds nan at row 2, column 2'
  % the initial particles
  @() call_structpf(with(in, 'x0', in.x0 + 1i)), 'structpf:notRealDouble', 'x0'
  @() call_structpf(with(in, 'x0', single(in.x0))), 'structpf:notRealDouble', 'x0 must be a real, full (not sparse) double array, got a 100x1 single array'
  @() call_structpf(with(in, 'x0', sparse(in.x0))), 'structpf:notRealDouble', 'x0'
  @() call_structpf(with(in, 'x0', num2cell(in.x0))), 'structpf:notRealDouble', 'got a 100x1 cell array'
  @() call_structpf(with(in, 'x0', zeros(100, 0))), 'structpf:notColumn', 'x0 must be a column vector, got 100x0'
  @() call_structpf(with(in, 'x0', in.x0')), 'structpf:notColumn', 'x0 must be a column vector, got 1x100; pass x0(:)'
  @() call_structpf(with(in, 'x0', [in.x0 in.x0])), 'structpf:notColumn', 'x0 must be a column vector, got 100x2; pass one column, such as x0(:, 1)'
  % the particle count
  @() call_structpf(with(in, 'R', [])), 'structpf:notScalar', 'R (the particle count)'
  @() call_structpf(with(in, 'R', [100 100])), 'structpf:notScalar', 'a 1x2 double array'
  @() call_structpf(with(in, 'R', int32(100))), 'structpf:notScalar', 'R'
  @() call_structpf(with(in, 'R', sparse(100))), 'structpf:notScalar', 'got a 1x1 sparse double array'
  @() call_structpf(with(in, 'R', NaN)), 'structpf:notFinite', 'R (the particle count) must be finite'
  @() call_structpf(with(in, 'R', 99)), 'structpf:particleCount', 'for now only handle M==R'
  @() call_structpf(with(in, 'R', 99.9)), 'structpf:notWhole', 'R (the particle count) must be a whole number, got 99.9'
  @() call_structpf(with(with(in, 'x0', [4.6; 4.7]), 'R', 2)), 'structpf:tooFewParticles', 'at least 3 particles, got 2'
  % the seed
  @() call_structpf(with(in, 'seed', [])), 'structpf:notScalar', 'seed'
  @() call_structpf(with(in, 'seed', 'a')), 'structpf:notScalar', 'seed'
  @() call_structpf(with(in, 'seed', Inf)), 'structpf:notFinite', 'seed must be finite'
  @() call_structpf(with(in, 'seed', 7.5)), 'structpf:notWhole', 'seed must be a whole number, got 7.5'
  @() call_structpf(with(in, 'seed', 2^63)), 'structpf:seedRange', 'seed'
  @() call_structpf(with(in, 'seed', -2^64)), 'structpf:seedRange', 'seed'
  % the series
  @() call_structpf(with(in, 'equity', sparse(in.equity))), 'structpf:notRealDouble', 'equity'
  @() call_structpf(with(in, 'equity', zeros(8, 0))), 'structpf:notColumn', 'equity must be a column vector, got 8x0'
  @() call_structpf(with(in, 'equity', in.equity')), 'structpf:notColumn', 'equity must be a column vector, got 1x8; pass equity(:)'
  @() call_structpf(with(in, 'equity', [in.equity in.equity])), 'structpf:notColumn', 'got 8x2; pass one column, such as equity(:, 1)'
  @() call_structpf(with(in, 'debt', int32(in.debt))), 'structpf:notRealDouble', 'debt'
  @() call_structpf(with(in, 'debt', in.debt(1:7))), 'structpf:seriesLength', 'debt has 7 rows; expected 8, one per equity value'
  @() call_structpf(with(in, 'debt', [in.debt; 80])), 'structpf:seriesLength', 'debt has 9 rows; expected 8'
  @() call_structpf(with(in, 'debt', in.debt')), 'structpf:notColumn', 'debt must be a column vector, got 1x8; pass debt(:)'
  @() call_structpf(with(in, 'maturity', true(8, 1))), 'structpf:notRealDouble', 'maturity'
  @() call_structpf(with(in, 'maturity', [])), 'structpf:seriesLength', 'maturity has 0 rows'
  @() call_structpf(with(in, 'maturity', reshape(in.maturity, 4, 2))), 'structpf:notColumn', 'maturity must be a column vector, got 4x2'
};
untested = setdiff(listed_identifiers('refusal'), [cases(:, 2); {'structpf:tooLarge'}]);
assert(isempty(untested), 'no case of the refusal %s', strjoin(untested, ', '));
for k = 1:rows(cases)
  expect_error(cases{k, 1}, cases{k, 2}, cases{k, 3});
  [l, v] = call_structpf(in);
  expect_same_words(l, hex_words(refL), sprintf('logLik after refusal %d (%s)', k, cases{k, 2}));
  expect_same_words(v, hex_words(refV), sprintf('meanV after refusal %d (%s)', k, cases{k, 2}));
end
end

function p = draws(p, count)
p.draws = count;
p.covariance = diag([0.0025, 0.04, 0.01]);
end

function in = with(in, name, value)
in.(name) = value;
end

function four_outputs(in)
[a, b, c, d] = structpf(in.params, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity); %#ok<ASGLU>
end
