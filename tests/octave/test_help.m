function test_help()
% help structpf shows the usage, the inputs, the outputs and an example.
text = evalc('help structpf');
for part = {'[logLik, meanV] = STRUCTPF(params, x0, R, seed, equity, debt, maturity)', ...
            'Inputs:', 'Outputs', 'Example:', 'sigma', 'delta', 'maturity', 'meanV'}
  assert(~isempty(strfind(text, part{1})), 'help lacks "%s":\n%s', part{1}, text);
end
end
